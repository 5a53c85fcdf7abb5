#include "update_manifest.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace qevo {

namespace {

[[nodiscard]] bool is_number(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[nodiscard]] std::optional<std::uint64_t> to_number(std::string_view text)
{
    std::uint64_t value = 0;
    if (!is_number(text))
        return std::nullopt;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

[[nodiscard]] std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        auto const at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

[[nodiscard]] std::strong_ordering compare_identifiers(std::string_view a, std::string_view b)
{
    bool const a_number = is_number(a);
    bool const b_number = is_number(b);
    if (a_number && b_number) {
        // Compare by length first so identifiers of any size order numerically.
        auto const a_trimmed = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        auto const b_trimmed = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (a_trimmed.size() != b_trimmed.size())
            return a_trimmed.size() <=> b_trimmed.size();
        return a_trimmed.compare(b_trimmed) <=> 0;
    }
    if (a_number != b_number)
        return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

} // namespace

std::optional<Version> parse_version(std::string_view text)
{
    text = text.substr(0, text.find('+'));
    auto const dash = text.find('-');
    auto const core = split(text.substr(0, dash), '.');
    if (core.size() != 3)
        return std::nullopt;
    Version version;
    auto const major = to_number(core[0]);
    auto const minor = to_number(core[1]);
    auto const patch = to_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    if (dash != std::string_view::npos) {
        for (auto const part : split(text.substr(dash + 1), '.')) {
            bool const valid = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
            });
            if (!valid)
                return std::nullopt;
            version.prerelease.emplace_back(part);
        }
    }
    return version;
}

std::strong_ordering compare_versions(Version const& a, Version const& b)
{
    if (auto const order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A release ranks above its own pre-releases.
    if (a.prerelease.empty() && b.prerelease.empty())
        return std::strong_ordering::equal;
    if (a.prerelease.empty() || b.prerelease.empty())
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i)
        if (auto const order = compare_identifiers(a.prerelease[i], b.prerelease[i]); order != 0)
            return order;
    return a.prerelease.size() <=> b.prerelease.size();
}

UpdateManifest parse_update_manifest(std::string_view json)
{
    auto const document = nlohmann::json::parse(json, nullptr, false);
    auto const text = [&](char const* key, bool required) -> std::string {
        if (document.is_object() && document.contains(key) && document[key].is_string())
            return document[key].get<std::string>();
        if (required || (document.is_object() && document.contains(key) && !document[key].is_null()))
            throw UpdateError(std::string("the update manifest is not valid (") + key + ")");
        return {};
    };
    if (!document.is_object())
        throw UpdateError("the update manifest is not valid JSON");

    UpdateManifest manifest { text("version", true), text("url", true), text("signature", true), text("notes", false),
                              text("pub_date", false) };
    if (!parse_version(manifest.version))
        throw UpdateError("the update manifest is not valid (version)");
    if (!is_allowed_update_url(manifest.url))
        throw UpdateError("the update package must be served over https");
    // A signature that cannot be read is refused now rather than after a long download.
    (void)parse_minisign_signature(manifest.signature);
    return manifest;
}

std::optional<UpdateManifest> newer_update(std::string_view manifest_json, std::string_view current_version)
{
    auto manifest = parse_update_manifest(manifest_json);
    auto const current = parse_version(current_version);
    if (!current)
        throw UpdateError("the running version is not a valid version");
    if (compare_versions(*parse_version(manifest.version), *current) <= 0)
        return std::nullopt;
    return manifest;
}

std::optional<std::string> signed_version(std::string_view trusted_comment)
{
    constexpr std::string_view key = "version:";
    std::optional<std::string> found;
    while (!trusted_comment.empty()) {
        auto const end = trusted_comment.find_first_of(" \t");
        auto const field = trusted_comment.substr(0, end);
        if (field.starts_with(key)) {
            // Two versions in one comment name none for sure.
            if (found)
                return std::nullopt;
            found = std::string(field.substr(key.size()));
        }
        if (end == std::string_view::npos)
            break;
        trusted_comment.remove_prefix(end + 1);
    }
    return found;
}

void check_signed_version(std::string_view trusted_comment, std::string_view offered, std::string_view current_version)
{
    auto const text = signed_version(trusted_comment);
    auto const version = text ? parse_version(*text) : std::nullopt;
    if (!version)
        throw UpdateError("the update's signature does not name its version");
    auto const offered_version = parse_version(offered);
    if (!offered_version || compare_versions(*version, *offered_version) != 0)
        throw UpdateError("the update offered as " + std::string(offered) + " is signed as version " + *text);
    auto const current = parse_version(current_version);
    if (!current || compare_versions(*version, *current) <= 0)
        throw UpdateError("the signed update " + *text + " is not newer than the running version "
                          + std::string(current_version));
}

std::string fill_update_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch)
{
    std::string out(endpoint);
    for (auto const& [name, value] : { std::pair { std::string_view("{{target}}"), target }, std::pair { std::string_view("{{arch}}"), arch } })
        for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size()))
            out.replace(at, name.size(), value);
    return out;
}

std::string_view this_target()
{
    return "linux";
}

std::string_view this_arch()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__arm__)
    return "armv7";
#elif defined(__i386__)
    return "i686";
#else
    return "unknown";
#endif
}

bool is_allowed_update_url(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size())
        return false;
    auto const lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(scheme.begin(), scheme.end(), url.begin(), [&](char a, char b) { return a == lower(b); })
        && url.find_first_of(" \r\n\t") == std::string_view::npos;
}

void PackageBuffer::expect(std::optional<std::size_t> total)
{
    if (total && *total > max_bytes)
        throw UpdateError("the update package is too large");
    m_total = total;
    if (total)
        m_bytes.reserve(*total);
}

void PackageBuffer::append(std::span<std::uint8_t const> chunk)
{
    if (m_bytes.size() + chunk.size() > max_bytes)
        throw UpdateError("the update package is too large");
    if (m_total && m_bytes.size() + chunk.size() > *m_total)
        throw UpdateError("the update package is larger than announced");
    m_bytes.insert(m_bytes.end(), chunk.begin(), chunk.end());
}

std::vector<std::uint8_t> PackageBuffer::finish()
{
    if (m_total && m_bytes.size() != *m_total)
        throw UpdateError("the update download was cut short");
    return std::move(m_bytes);
}

} // namespace qevo
