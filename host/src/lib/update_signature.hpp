#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qevo {

// Every refusal of the update path carries the text the page shows.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id {};
    std::array<std::uint8_t, 32> key {};
};

enum class SignatureAlgorithm {
    Legacy,    // "Ed": the signature covers the file itself
    Prehashed, // "ED": the signature covers the BLAKE2b-512 hash of the file
};

struct MinisignSignature {
    SignatureAlgorithm algorithm { SignatureAlgorithm::Prehashed };
    KeyId key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature {};
};

// Accepts the key file's text, or that text Base64-encoded as the build setting carries it.
[[nodiscard]] MinisignPublicKey parse_minisign_public_key(std::string_view text);

// Accepts the signature file's text, or that text Base64-encoded as a manifest carries it.
[[nodiscard]] MinisignSignature parse_minisign_signature(std::string_view text);

// Throws UpdateError unless the signature, its key id and its trusted comment all check out.
void verify_minisign(MinisignPublicKey const& key, MinisignSignature const& signature,
                     std::span<std::uint8_t const> data);

// Parses the compiled key and the manifest's signature and checks the package; throws UpdateError.
// Gives the checked signature, whose trusted comment is now known to come from the key's owner.
MinisignSignature verify_update_package(std::string_view public_key, std::string_view signature,
                                        std::span<std::uint8_t const> package);

// Starts libsodium once; safe to call from any thread.
void ensure_sodium();

[[nodiscard]] std::string base64_encode(std::span<std::uint8_t const> bytes);

} // namespace qevo
