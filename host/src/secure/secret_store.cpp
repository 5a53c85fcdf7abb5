#include "secure/secret_store.hpp"

#include <vector>

#include "secure/utf8.hpp"

namespace qevo {
namespace {

// A multi-chunk write first lands complete under this suffix. Until the main entries are
// written in full it is the value a reader sees, so a write that fails half-way never leaves
// a vault made of two values (which would lose every account).
constexpr std::string_view journal_suffix = ".next";

std::string journal_key(std::string_view key) { return std::string(key) + std::string(journal_suffix); }

std::vector<std::string_view> cut_chunks(std::string_view value)
{
    std::vector<std::string_view> chunks;
    for (std::size_t at = 0; at < value.size(); at += vault_chunk_size)
        chunks.push_back(value.substr(at, vault_chunk_size));
    if (chunks.empty())
        chunks.emplace_back();
    return chunks;
}

bool valid_utf8(std::string_view s, std::string& error)
{
    for (std::size_t i = 0; i < s.size();) {
        if (!next_utf8(s, i)) {
            error = "invalid utf-8 sequence at byte " + std::to_string(i);
            return false;
        }
    }
    return true;
}

VaultStatus write_layout(CredentialStore& store, std::string_view service, std::string_view key,
                         const std::vector<std::string_view>& chunks)
{
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        auto status = store.set(service, vault_entry_name(key, i), chunks[i]);
        if (!status.ok())
            return status.error;
    }
    // Entry 0 is written last, so a reader never sees a count that points past the chunks written.
    std::string head(1, static_cast<char>(chunks.size()));
    head.append(chunks[0]);
    if (auto status = store.set(service, vault_entry_name(key, 0), head); !status.ok())
        return status.error;
    for (std::size_t i = chunks.size(); i <= vault_max_chunks; ++i) {
        if (store.remove(service, vault_entry_name(key, i)).not_found())
            break;
    }
    return std::nullopt;
}

VaultValue read_layout(CredentialStore& store, std::string_view service, std::string_view key)
{
    auto head = store.get(service, vault_entry_name(key, 0));
    if (head.status.not_found())
        return {};
    if (!head.status.ok())
        return {std::nullopt, head.status.error};
    if (head.bytes.empty())
        return {};
    std::size_t count = static_cast<unsigned char>(head.bytes[0]);
    if (count > vault_max_read_chunks)
        count = vault_max_read_chunks;
    std::string data = head.bytes.substr(1);
    for (std::size_t i = 1; i < count; ++i) {
        auto chunk = store.get(service, vault_entry_name(key, i));
        if (!chunk.status.ok())
            return {std::nullopt, chunk.status.error};
        data += chunk.bytes;
    }
    std::string error;
    if (!valid_utf8(data, error))
        return {std::nullopt, error};
    return {std::move(data), std::nullopt};
}

VaultStatus remove_layout(CredentialStore& store, std::string_view service, std::string_view key)
{
    for (std::size_t i = 0; i <= vault_max_chunks; ++i) {
        auto status = store.remove(service, vault_entry_name(key, i));
        if (status.not_found()) {
            if (i == 0)
                continue;
            break;
        }
        if (!status.ok())
            return status.error;
    }
    return std::nullopt;
}

// A journal left by an interrupted write holds the newest complete value: finish that write
// before anything else touches the main entries.
VaultStatus settle_journal(CredentialStore& store, std::string_view service, std::string_view key)
{
    auto journal = journal_key(key);
    auto pending = read_layout(store, service, journal);
    if (pending.error)
        return remove_layout(store, service, journal); // broken from outside: this write replaces it
    if (!pending.text) {
        (void)remove_layout(store, service, journal); // chunks of a journal whose entry 0 never landed
        return std::nullopt;
    }
    if (auto failed = write_layout(store, service, key, cut_chunks(*pending.text)))
        return failed;
    return remove_layout(store, service, journal);
}

} // namespace

std::string vault_entry_name(std::string_view key, std::size_t index)
{
    std::string name(key);
    if (index > 0)
        name += "." + std::to_string(index);
    return name;
}

VaultStatus vault_write(CredentialStore& store, std::string_view service, std::string_view key,
                        std::string_view value)
{
    auto chunks = cut_chunks(value);
    if (chunks.size() > vault_max_chunks)
        return std::string(too_large_text);
    if (auto failed = settle_journal(store, service, key))
        return failed;
    if (chunks.size() == 1)
        return write_layout(store, service, key, chunks); // one entry: already all or nothing
    auto journal = journal_key(key);
    if (auto failed = write_layout(store, service, journal, chunks))
        return failed;
    if (auto failed = write_layout(store, service, key, chunks))
        return failed;
    // The main entries are whole again; a journal that outlives this is the same value.
    (void)remove_layout(store, service, journal);
    return std::nullopt;
}

VaultValue vault_read(CredentialStore& store, std::string_view service, std::string_view key)
{
    auto pending = read_layout(store, service, journal_key(key));
    if (pending.text || pending.error)
        return pending;
    return read_layout(store, service, key);
}

VaultStatus vault_remove(CredentialStore& store, std::string_view service, std::string_view key)
{
    if (auto failed = remove_layout(store, service, journal_key(key)))
        return failed;
    return remove_layout(store, service, key);
}

VaultValue secret_get(CredentialStore& store, std::string_view service, std::string_view key)
{
    if (key != vault_key)
        return {std::nullopt, std::string(key_refused_text)};
    return vault_read(store, service, key);
}

VaultStatus secret_set(CredentialStore& store, std::string_view service, std::string_view key,
                       std::string_view value)
{
    if (key != vault_key)
        return std::string(key_refused_text);
    return vault_write(store, service, key, value);
}

VaultStatus secret_delete(CredentialStore& store, std::string_view service, std::string_view key)
{
    if (key != vault_key)
        return std::string(key_refused_text);
    return vault_remove(store, service, key);
}

} // namespace qevo
