#pragma once

#include "update_signature.hpp"

namespace qevo {

// Signing lives beside verification so release tooling and tests produce exactly what the host accepts.
struct MinisignKeyPair {
    MinisignPublicKey public_key;
    std::array<std::uint8_t, 64> secret_key {};
};

[[nodiscard]] MinisignKeyPair generate_minisign_key_pair();

// The text of a minisign public key file; its Base64 is the form the build setting carries.
[[nodiscard]] std::string minisign_public_key_file(MinisignPublicKey const& key);

// The text of a minisign signature file over data.
[[nodiscard]] std::string sign_minisign(MinisignKeyPair const& pair, std::span<std::uint8_t const> data,
                                        std::string_view trusted_comment,
                                        SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed);

// A key pair as one Base64 line (key id, secret key), for a development key kept outside the sources.
[[nodiscard]] std::string serialize_key_pair(MinisignKeyPair const& pair);
[[nodiscard]] MinisignKeyPair parse_key_pair(std::string_view text);

} // namespace qevo
