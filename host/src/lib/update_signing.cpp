#include "update_signing.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qevo {

namespace {

[[nodiscard]] std::string key_id_hex(KeyId const& id)
{
    // minisign prints the id as a little-endian 64-bit number.
    std::string hex;
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", *it);
        hex += digits;
    }
    return hex;
}

} // namespace

MinisignKeyPair generate_minisign_key_pair()
{
    ensure_sodium();
    MinisignKeyPair pair;
    crypto_sign_keypair(pair.public_key.key.data(), pair.secret_key.data());
    randombytes_buf(pair.public_key.key_id.data(), pair.public_key.key_id.size());
    return pair;
}

std::string minisign_public_key_file(MinisignPublicKey const& key)
{
    std::vector<std::uint8_t> bytes { 'E', 'd' };
    bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
    bytes.insert(bytes.end(), key.key.begin(), key.key.end());
    return "untrusted comment: minisign public key: " + key_id_hex(key.key_id) + "\n" + base64_encode(bytes) + "\n";
}

std::string sign_minisign(MinisignKeyPair const& pair, std::span<std::uint8_t const> data,
                          std::string_view trusted_comment, SignatureAlgorithm algorithm)
{
    ensure_sodium();
    std::array<std::uint8_t, 64> signature {};
    if (algorithm == SignatureAlgorithm::Prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash {};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), pair.secret_key.data());
    } else {
        crypto_sign_detached(signature.data(), nullptr, data.data(), data.size(), pair.secret_key.data());
    }

    std::vector<std::uint8_t> global_input(signature.begin(), signature.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global {};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), pair.secret_key.data());

    std::vector<std::uint8_t> line { 'E', static_cast<std::uint8_t>(algorithm == SignatureAlgorithm::Prehashed ? 'D' : 'd') };
    line.insert(line.end(), pair.public_key.key_id.begin(), pair.public_key.key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    return "untrusted comment: signature from qevo secret key\n" + base64_encode(line) + "\ntrusted comment: "
        + std::string(trusted_comment) + "\n" + base64_encode(global) + "\n";
}

std::string serialize_key_pair(MinisignKeyPair const& pair)
{
    std::vector<std::uint8_t> bytes(pair.public_key.key_id.begin(), pair.public_key.key_id.end());
    bytes.insert(bytes.end(), pair.secret_key.begin(), pair.secret_key.end());
    auto text = base64_encode(bytes);
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

MinisignKeyPair parse_key_pair(std::string_view text)
{
    ensure_sodium();
    std::array<std::uint8_t, 72> bytes {};
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length != bytes.size())
        throw UpdateError("the signing key is malformed");
    MinisignKeyPair pair;
    std::copy_n(bytes.begin(), 8, pair.public_key.key_id.begin());
    std::copy_n(bytes.begin() + 8, 64, pair.secret_key.begin());
    // An Ed25519 secret key carries its public half in its last 32 bytes.
    std::copy_n(pair.secret_key.begin() + 32, 32, pair.public_key.key.begin());
    sodium_memzero(bytes.data(), bytes.size());
    return pair;
}

} // namespace qevo
