#include "updater.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

namespace qevo::shell {

namespace {

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
    PackageBuffer buffer;
    bool sized = false;
    CURL* curl = nullptr;
    std::function<void(std::size_t, std::optional<std::size_t>)> progress;
    std::size_t reported = 0;
    std::string error; // a refusal inside a callback, which curl only sees as an aborted transfer
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        if (!transfer.sized) {
            curl_off_t length = -1;
            curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            transfer.buffer.expect(length >= 0 ? std::optional<std::size_t>(length) : std::nullopt);
            transfer.sized = true;
        }
        transfer.buffer.append({ reinterpret_cast<std::uint8_t const*>(data), size * count });
    } catch (UpdateError const& error) {
        transfer.error = error.what();
        return 0;
    }
    if (transfer.progress) {
        // About a hundred events per download are plenty for a progress bar.
        auto const total = transfer.buffer.total();
        auto const step = total ? std::max<std::size_t>(*total / 100, 1) : 256 * 1024;
        if (transfer.buffer.received() - transfer.reported >= step || (total && transfer.buffer.received() == *total)) {
            transfer.reported = transfer.buffer.received();
            transfer.progress(transfer.reported, total);
        }
    }
    return size * count;
}

// One HTTPS GET; the body, or nullopt for "204 No Content".
std::optional<std::vector<std::uint8_t>> fetch(UpdaterConfig const& config, std::string const& url,
                                                std::function<void(std::size_t, std::optional<std::size_t>)> progress)
{
    if (!is_allowed_update_url(url))
        throw UpdateError("updates are only fetched over https");
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl)
        throw UpdateError("the update download could not start");
    Transfer transfer;
    transfer.curl = curl.get();
    transfer.progress = std::move(progress);
    auto const user_agent = "Qevo/" + config.current_version;

    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.ca_file.empty())
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, config.ca_file.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled server fails the download instead of leaving it pending forever.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);

    auto const result = curl_easy_perform(curl.get());
    if (!transfer.error.empty())
        throw UpdateError(transfer.error);
    if (result == CURLE_PARTIAL_FILE)
        throw UpdateError("the update download was cut short");
    if (result != CURLE_OK)
        throw UpdateError(std::string("the update server could not be reached: ") + curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 204)
        return std::nullopt;
    if (status != 200)
        throw UpdateError("the update server answered " + std::to_string(status));
    return transfer.buffer.finish();
}

[[nodiscard]] std::uint64_t rid_of(nlohmann::json const& args, std::string_view command)
{
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned())
        throw UpdateError(std::string(command) + " needs the argument rid");
    return args["rid"].get<std::uint64_t>();
}

} // namespace

UpdaterConfig updater_config_from(std::string endpoint, std::string public_key, std::string current_version)
{
    UpdaterConfig config { std::move(endpoint), std::move(public_key), std::move(current_version), {}, {} };
    if (char const* value = std::getenv("QEVO_UPDATE_ENDPOINT"); value && is_allowed_update_url(value))
        config.endpoint = value;
    if (char const* value = std::getenv("QEVO_UPDATE_CA_FILE"); value && *value)
        config.ca_file = value;
    return config;
}

nlohmann::json DownloadProgress::to_json() const
{
    return { { "rid", rid }, { "downloaded", downloaded }, { "total", total ? nlohmann::json(*total) : nlohmann::json() } };
}

Updater::Updater(UpdaterConfig config)
    : m_config(std::move(config))
{
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // A key that cannot be read is a build fault; it shows on the first check rather than at start-up.
}

nlohmann::json Updater::check()
{
    auto const url = fill_update_endpoint(m_config.endpoint, this_target(), this_arch());
    auto const body = fetch(m_config, url, {});
    if (!body)
        return nullptr;
    auto manifest = newer_update({ reinterpret_cast<char const*>(body->data()), body->size() }, m_config.current_version);
    if (!manifest)
        return nullptr;
    (void)parse_minisign_public_key(m_config.public_key);

    nlohmann::json reply { { "version", manifest->version }, { "currentVersion", m_config.current_version },
                           { "date", manifest->pub_date.empty() ? nlohmann::json() : nlohmann::json(manifest->pub_date) },
                           { "body", manifest->notes.empty() ? nlohmann::json() : nlohmann::json(manifest->notes) } };
    std::lock_guard lock(m_mutex);
    auto const rid = m_next_rid++;
    m_pending.emplace(rid, std::make_shared<Pending>(Pending { std::move(*manifest), {}, false }));
    reply["rid"] = rid;
    return reply;
}

std::shared_ptr<Updater::Pending> Updater::pending(std::uint64_t rid)
{
    std::lock_guard lock(m_mutex);
    auto const found = m_pending.find(rid);
    if (found == m_pending.end())
        throw UpdateError("no such update: " + std::to_string(rid));
    return found->second;
}

void Updater::download(std::uint64_t rid, std::function<void(DownloadProgress const&)> const& progress)
{
    auto const update = pending(rid);
    auto package = fetch(m_config, update->manifest.url, [&](std::size_t done, std::optional<std::size_t> total) {
        if (progress)
            progress({ rid, done, total });
    });
    if (!package)
        throw UpdateError("the update server sent no package");
    // Nothing unverified is kept: a bad package is dropped here and never reaches the disk.
    verify_update_package(m_config.public_key, update->manifest.signature, *package);
    std::lock_guard lock(m_mutex);
    update->package = std::move(*package);
    update->downloaded = true;
}

void Updater::install(std::uint64_t rid)
{
    auto const update = pending(rid);
    std::vector<std::uint8_t> package;
    {
        std::lock_guard lock(m_mutex);
        if (!update->downloaded)
            throw UpdateError("the update has not been downloaded");
        package = update->package;
    }
    if (m_config.install_path.empty())
        throw UpdateError("the update could not be installed: the program's file is unknown");
    replace_file_atomically(m_config.install_path, package);
}

bool Updater::close(std::uint64_t rid)
{
    std::lock_guard lock(m_mutex);
    return m_pending.erase(rid) > 0;
}

nlohmann::json Updater::command(std::string_view name, nlohmann::json const& args,
                                std::function<void(DownloadProgress const&)> const& progress)
{
    if (name == "check")
        return check();
    if (name == "download") {
        download(rid_of(args, "updater.download"), progress);
        return nullptr;
    }
    if (name == "install") {
        install(rid_of(args, "updater.install"));
        return nullptr;
    }
    throw UpdateError("unknown updater command");
}

} // namespace qevo::shell
