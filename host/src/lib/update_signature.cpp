#include "update_signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace qevo {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

[[nodiscard]] std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text)
{
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    char const* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n\t", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Both files may come as themselves or as Base64 of their text; the comment line tells which.
[[nodiscard]] std::string file_text(std::string_view text, char const* error)
{
    if (text.starts_with(untrusted_prefix))
        return std::string(text);
    auto const decoded = base64_decode(text);
    if (!decoded)
        throw UpdateError(error);
    return std::string(decoded->begin(), decoded->end());
}

} // namespace

void ensure_sodium()
{
    if (sodium_init() < 0)
        throw UpdateError("the signature library could not start");
}

std::string base64_encode(std::span<std::uint8_t const> bytes)
{
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

MinisignPublicKey parse_minisign_public_key(std::string_view text)
{
    constexpr char const* error = "the update key is not a minisign public key";
    auto const file = file_text(text, error);
    auto const lines = split_lines(file);
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        throw UpdateError(error);
    auto const bytes = base64_decode(lines[1]);
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        throw UpdateError(error);
    MinisignPublicKey key;
    std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes->begin() + 10, 32, key.key.begin());
    return key;
}

MinisignSignature parse_minisign_signature(std::string_view text)
{
    constexpr char const* error = "the update signature is malformed";
    auto const file = file_text(text, error);
    auto const lines = split_lines(file);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        throw UpdateError(error);
    auto const bytes = base64_decode(lines[1]);
    auto const global = base64_decode(lines[3]);
    if (!bytes || bytes->size() != 74 || !global || global->size() != 64)
        throw UpdateError(error);

    MinisignSignature signature;
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd')
        signature.algorithm = SignatureAlgorithm::Legacy;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D')
        signature.algorithm = SignatureAlgorithm::Prehashed;
    else
        throw UpdateError("the update signature uses an unknown algorithm");
    std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

void verify_minisign(MinisignPublicKey const& key, MinisignSignature const& signature,
                     std::span<std::uint8_t const> data)
{
    ensure_sodium();
    if (signature.key_id != key.key_id)
        throw UpdateError("the update was signed with another key");

    bool valid = false;
    if (signature.algorithm == SignatureAlgorithm::Prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash {};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        valid = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) == 0;
    } else {
        valid = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data()) == 0;
    }
    if (!valid)
        throw UpdateError("the update signature does not match the package");

    // The global signature binds the trusted comment to this very signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        throw UpdateError("the update signature's trusted comment does not match");
}

MinisignSignature verify_update_package(std::string_view public_key, std::string_view signature,
                                        std::span<std::uint8_t const> package)
{
    auto parsed = parse_minisign_signature(signature);
    verify_minisign(parse_minisign_public_key(public_key), parsed, package);
    return parsed;
}

} // namespace qevo
