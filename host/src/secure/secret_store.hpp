#pragma once
// The front end's vault, cut into chunks small enough for one credential each.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/credential_store.hpp"

namespace qevo {

inline constexpr std::string_view vault_key = "dovrask.vault";
inline constexpr std::size_t vault_chunk_size = 2000;
inline constexpr std::size_t vault_max_chunks = 15;
inline constexpr std::size_t vault_max_read_chunks = 16;

inline constexpr std::string_view key_refused_text = "不允许的键";
inline constexpr std::string_view too_large_text = "内容过大";

// Text, nothing, or an error text.
struct VaultValue {
    std::optional<std::string> text;
    std::optional<std::string> error;
};

// Nothing on success, else the error text.
using VaultStatus = std::optional<std::string>;

[[nodiscard]] std::string vault_entry_name(std::string_view key, std::size_t index);

[[nodiscard]] VaultStatus vault_write(CredentialStore& store, std::string_view service,
                                      std::string_view key, std::string_view value);
[[nodiscard]] VaultValue vault_read(CredentialStore& store, std::string_view service,
                                    std::string_view key);
[[nodiscard]] VaultStatus vault_remove(CredentialStore& store, std::string_view service,
                                       std::string_view key);

// The three commands: the key check comes before any store access.
[[nodiscard]] VaultValue secret_get(CredentialStore& store, std::string_view service,
                                    std::string_view key);
[[nodiscard]] VaultStatus secret_set(CredentialStore& store, std::string_view service,
                                     std::string_view key, std::string_view value);
[[nodiscard]] VaultStatus secret_delete(CredentialStore& store, std::string_view service,
                                        std::string_view key);

} // namespace qevo
