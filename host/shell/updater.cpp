/*
 * Checks for, downloads and installs program updates at the page's request. The page's commands
 * reach UpdaterPlugin, which runs Updater's blocking calls as host tasks; Updater uses fetch for
 * its transfers. A check that finds an update keeps the manifest in a HeldUpdate and gives the
 * page a resource id for it. Download and install take that id and must come in this order, since
 * install writes the package that download verified and stored there.
 */
#include "updater.hpp"

#include "host.hpp"
#include "process_restart.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

namespace qevo::shell {

namespace {

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The state that fetch and on_data share through curl's user pointer. It lives on fetch's stack,
// which outlasts the transfer because curl_easy_perform blocks until the end.
struct Transfer {
    PackageBuffer buffer;
    bool sized = false;
    CURL* curl = nullptr;
    ProgressSink progress;
    std::size_t reported = 0;
    std::string error; // a refusal inside a callback, which curl only sees as an aborted transfer
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // An exception must not unwind through curl's C code. A refusal by the buffer is therefore
    // kept as text, and the return of 0, fewer bytes than were offered, makes curl abort; fetch
    // then throws the text again.
    try {
        if (!transfer.sized) {
            // Asked at the first chunk, when the headers are in, so that the buffer knows the
            // expected size before its first byte. Curl gives -1 when the server announced no
            // length.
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
        // A package of 50,000,000 bytes gives an event every 500,000 bytes. For 60 bytes the
        // division gives 0, which max raises to 1. Without a known total the step is 262,144
        // bytes. The second condition below makes the last event show the full size when that is
        // known.
        auto const step = total ? std::max<std::size_t>(*total / 100, 1) : std::size_t{256} * 1024;
        if (transfer.buffer.received() - transfer.reported >= step || (total && transfer.buffer.received() == *total)) {
            transfer.reported = transfer.buffer.received();
            transfer.progress(transfer.reported, total);
        }
    }
    return size * count;
}

// One HTTPS GET; the body, or nullopt for "204 No Content".
std::optional<std::vector<std::uint8_t>> fetch(UpdaterConfig const& config, std::string const& url,
                                                ProgressSink progress)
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
    // The check at the top covers only the first address; this keeps redirects, of which up to
    // five are followed, on https as well.
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate also matches the host name; the line above checks
    // only its chain of trust.
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.ca_file.empty())
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, config.ca_file.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled server fails the download instead of leaving it pending forever.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    // A transfer below 1 byte a second for 60 seconds is ended. The total time has no limit, so a
    // slow download that keeps moving can still finish.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    // Transfers run on task threads, where curl must not use signals for its timeouts.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    if (config.ending) {
        // Curl calls the transfer callback only with NOPROGRESS off. It does so even while no data
        // arrives, so a stalled transfer notices the program's end too. config is passed by
        // address and must outlive the transfer.
        curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &config);
        curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION,
                         +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                             return static_cast<UpdaterConfig const*>(data)->ending() ? 1 : 0;
                         });
    }

    auto const result = curl_easy_perform(curl.get());
    // Looked at before curl's own result, which is just a general write error in this case and
    // would hide the reason.
    if (!transfer.error.empty())
        throw UpdateError(transfer.error);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        throw UpdateError("the update download stopped: the program is ending");
    if (result == CURLE_PARTIAL_FILE)
        throw UpdateError("the update download was cut short");
    if (result != CURLE_OK)
        throw UpdateError(std::string("the update server could not be reached: ") + curl_easy_strerror(result));
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 204)
        return std::nullopt;
    // The body of an error page has passed through on_data by now as well; it is dropped, and the
    // message carries only the status.
    if (status != 200)
        throw UpdateError("the update server answered " + std::to_string(status));
    return transfer.buffer.finish();
}

} // namespace

UpdaterConfig updater_config_from(std::string endpoint, std::string public_key, std::string current_version,
                                  std::filesystem::path install_path)
{
    UpdaterConfig config { std::move(endpoint), std::move(public_key), std::move(current_version), std::move(install_path), {} };
#ifdef QEVO_UPDATE_TEST_OVERRIDES
    // An address that fails the check is ignored without an error, and the compiled endpoint stays
    // in use.
    if (char const* value = std::getenv("QEVO_UPDATE_ENDPOINT"); value && is_allowed_update_url(value))
        config.endpoint = value;
    if (char const* value = std::getenv("QEVO_UPDATE_CA_FILE"); value && *value)
        config.ca_file = value;
#endif
    return config;
}

Updater::Updater(UpdaterConfig config)
    : m_config(std::move(config))
{
    static std::once_flag curl_ready;
    // Global set-up has to precede the first handle and is not thread-safe in every curl release,
    // so it is done here, once per process, and not in the tasks.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<UpdateManifest> Updater::check() const
{
    // A key that cannot be read is refused before anything is fetched.
    if (m_config.public_key.empty())
        throw UpdateError("this build has no update key, so it installs no update");
    (void)parse_minisign_public_key(m_config.public_key);
    auto const url = fill_update_endpoint(m_config.endpoint, this_target(), this_arch());
    auto const body = fetch(m_config, url, {});
    if (!body)
        return std::nullopt;
    return newer_update({ reinterpret_cast<char const*>(body->data()), body->size() }, m_config.current_version);
}

std::vector<std::uint8_t> Updater::download(UpdateManifest const& update, ProgressSink const& progress) const
{
    auto package = fetch(m_config, update.url, progress);
    if (!package)
        throw UpdateError("the update server sent no package");
    // Nothing unverified is kept: a bad package is dropped here and never reaches the disk.
    auto const signature = verify_update_package(m_config.public_key, update.signature, *package);
    // Comes after the verification, because the comment inside the signature can be relied on only
    // once the signature has proved genuine.
    check_signed_version(signature.trusted_comment, update.version, m_config.current_version);
    return std::move(*package);
}

void Updater::install(std::span<std::uint8_t const> package) const
{
    if (m_config.install_path.empty())
        throw UpdateError("the update could not be installed: the program's file is unknown");
    // The bytes are written as given, without a second verification, so callers must pass only
    // what download returned.
    replace_file_atomically(m_config.install_path, package);
}

namespace {

// An update found by a check, held for the page under a resource id until it is closed.
struct HeldUpdate {
    UpdateManifest manifest;
    // Guards package alone: the manifest is filled in before the update is shared and only read
    // afterwards.
    std::mutex mutex;
    std::optional<std::vector<std::uint8_t>> package; // verified, once downloaded
};

struct UpdaterPlugin {
    Host& host;
    Updater updater;
    std::set<ResourceId> issued; // the table holds other kinds of resources too; only ours are cast

    [[nodiscard]] std::shared_ptr<HeldUpdate> held(Json const& args, std::string_view command) const
    {
        auto const rid = decode_u32(args, "rid", command);
        // An id that was not issued here and one whose update can no longer be found end in the
        // same error. The shared pointer returned keeps the update alive for a running task, even
        // if the page closes it meanwhile.
        auto update = issued.contains(rid) ? host.resources().get<HeldUpdate>(rid) : nullptr;
        if (!update)
            throw UpdateError("no such update: " + std::to_string(rid));
        return update;
    }

    void check(const Respond& respond)
    {
        // Carries the result from the work function to the completion function; both lambdas hold
        // the same object.
        auto found = std::make_shared<std::optional<UpdateManifest>>();
        host.tasks().run(
            [this, found] {
                *found = updater.check();
                return Reply::ok();
            },
            [this, found, respond](const Reply& reply) {
                // A failure and "nothing newer" both pass the reply on unchanged; the page sees
                // the latter as a success without data.
                if (!reply.is_ok() || !*found)
                    return respond(reply);
                auto update = std::make_shared<HeldUpdate>();
                update->manifest = std::move(**found);
                auto const& manifest = update->manifest;
                Json answer { { "version", manifest.version },
                              { "currentVersion", updater.config().current_version },
                              { "date", manifest.pub_date.empty() ? Json() : Json(manifest.pub_date) },
                              { "body", manifest.notes.empty() ? Json() : Json(manifest.notes) } };
                auto const rid = host.resources().add(update);
                // Recorded before the answer goes out, so the page can use the id at once.
                issued.insert(rid);
                answer["rid"] = rid;
                respond(Reply::ok(std::move(answer)));
            });
    }

    void download(Json const& args, Respond respond)
    {
        auto const update = held(args, "updater.download");
        auto const rid = decode_u32(args, "rid", "updater.download");
        host.tasks().run(
            [this, update, rid] {
                // The progress sink runs inside the task, within curl's write callback, so each
                // event is posted to the UI thread and not emitted from here.
                auto package = updater.download(update->manifest, [this, rid](std::size_t done, std::optional<std::size_t> total) {
                    Json payload { { "rid", rid }, { "downloaded", done }, { "total", total ? Json(*total) : Json() } };
                    host.post_to_ui([this, payload] { host.emit("updater-progress", payload); });
                });
                // Locked only after the transfer: an install requested meanwhile fails at once and
                // does not wait for the network. If a repeated download fails, the package stored
                // earlier stays.
                std::lock_guard lock(update->mutex);
                update->package = std::move(package);
                return Reply::ok();
            },
            std::move(respond));
    }

    void install(Json const& args, Respond respond)
    {
        auto const update = held(args, "updater.install");
        host.tasks().run(
            [this, update] {
                // Held until the file is written, so that a second download cannot replace the
                // bytes in the middle of it.
                std::lock_guard lock(update->mutex);
                if (!update->package)
                    throw UpdateError("the update has not been downloaded");
                updater.install(*update->package);
                return Reply::ok();
            },
            std::move(respond));
    }
};

void install_updater(Host& host)
{
    auto const& config = host.context().config;
    // Only the first configured endpoint is used; further ones have no effect.
    auto const endpoint = config.updater_endpoints.empty() ? std::string() : config.updater_endpoints.front();
    // Lives as long as the process: the plugin's handlers and tasks refer to it.
    auto settings = updater_config_from(endpoint, config.updater_pubkey, config.version, executable_path());
    // Set before the settings move into the Updater, which offers no way to change them later.
    // fetch polls it from the task's thread during a transfer.
    settings.ending = [&host] { return host.tasks().stopping(); };
    auto* plugin = new UpdaterPlugin { host, Updater(std::move(settings)), {} };
    // Argument and lookup failures are thrown before the task starts; the bridge answers them.
    host.plugins().add("updater.check", [plugin](Json const&, const Respond& respond) { plugin->check(respond); });
    host.plugins().add("updater.download", [plugin](Json const& args, Respond respond) { plugin->download(args, std::move(respond)); });
    host.plugins().add("updater.install", [plugin](Json const& args, Respond respond) { plugin->install(args, std::move(respond)); });
}

} // namespace

QEVO_SHELL_MODULE(updater, install_updater);

} // namespace qevo::shell
