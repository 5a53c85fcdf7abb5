/*
 * Checks how a secret is spread over several credential store entries and put together again.
 * secret_set cuts the value into chunks of 2000 bytes and puts a count byte in front of the first;
 * secret_get reads that many chunks, joins them and refuses gaps and invalid UTF-8. While a value
 * is being replaced, entries under a ".next" name can act as a journal, so an interrupted write
 * leaves one whole value. The fake store exposes its entries and can be told to fail, and errors
 * come back as text.
 */
#include <gtest/gtest.h>

#include "fakes/integration_fakes.hpp"
#include "secure/secret_store.hpp"

namespace qevo {
namespace {

constexpr std::string_view service = "com.quenmar.dovrask";

// Runs through the alphabet so that lost or swapped chunks show: 2000 is not a multiple of 26, so
// the first chunk starts with a and the second with y.
std::string filler(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(VaultLayout, CutsValuesIntoChunksUnderEntryNames)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> entry_sizes; // entry 0 includes the count byte
    };
    // The count byte does not use up chunk space: 2000 bytes fill one entry of 2001, and one byte
    // more opens a second entry. An empty value still writes its count byte, which keeps it apart
    // from nothing stored. 30000 bytes make 15 full chunks, the most that can be written.
    const Case cases[] = {
        {0, {1}},
        {1999, {2000}},
        {2000, {2001}},
        {2001, {2001, 1}},
        {30000, {2001, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000}},
    };
    for (const auto& c : cases) {
        fakes::MemoryCredentialStore store;
        auto value = filler(c.size);
        ASSERT_EQ(secret_set(store, service, vault_key, value), std::nullopt) << c.size;
        ASSERT_EQ(store.entries.size(), c.entry_sizes.size()) << c.size;
        for (std::size_t i = 0; i < c.entry_sizes.size(); ++i)
            EXPECT_EQ(store.entries.at(vault_entry_name(vault_key, i)).size(), c.entry_sizes[i]) << c.size << " #" << i;
        // The count is stored as a raw byte, not as digits, so 15 chunks give a byte of value 15.
        EXPECT_EQ(static_cast<unsigned char>(store.entries.at("dovrask.vault")[0]), c.entry_sizes.size());
        EXPECT_EQ(secret_get(store, service, vault_key).text, value) << c.size;
    }
}

TEST(VaultLayout, EntryNames)
{
    // The first entry carries no number, so it can be found before the count is known.
    EXPECT_EQ(vault_entry_name(vault_key, 0), "dovrask.vault");
    EXPECT_EQ(vault_entry_name(vault_key, 1), "dovrask.vault.1");
    EXPECT_EQ(vault_entry_name(vault_key, 14), "dovrask.vault.14");
}

TEST(VaultLayout, TooLargeValueLeavesTheStoredOneAlone)
{
    fakes::MemoryCredentialStore store;
    ASSERT_EQ(secret_set(store, service, vault_key, "kept"), std::nullopt);
    // One byte over 15 times 2000. The size has to be checked before the first write, or the old
    // value would already be damaged.
    EXPECT_EQ(secret_set(store, service, vault_key, filler(30001)), std::string("内容过大"));
    EXPECT_EQ(secret_get(store, service, vault_key).text, "kept");
}

TEST(VaultLayout, ShorterValueRemovesStaleChunks)
{
    fakes::MemoryCredentialStore store;
    ASSERT_EQ(secret_set(store, service, vault_key, filler(9 * 2000)), std::nullopt);
    ASSERT_EQ(store.entries.size(), 9u);
    ASSERT_EQ(secret_set(store, service, vault_key, filler(5 * 2000)), std::nullopt);
    EXPECT_EQ(store.entries.size(), 5u);
    // Entries 5 to 8 belonged to the longer value. A reader would ignore them, but parts of the
    // old secret would stay in the store.
    for (int i = 5; i <= 8; ++i)
        EXPECT_FALSE(store.entries.contains(vault_entry_name(vault_key, i)));
}

TEST(VaultLayout, MultiByteCharacterAcrossAChunkBorderReadsBack)
{
    fakes::MemoryCredentialStore store;
    // The first chunk ends after one of the three bytes and is not valid UTF-8 by itself, so
    // validity can only be judged on the joined value.
    auto value = filler(1999) + "界" + filler(10); // the 3 bytes of 界 straddle byte 2000
    ASSERT_EQ(secret_set(store, service, vault_key, value), std::nullopt);
    EXPECT_EQ(secret_get(store, service, vault_key).text, value);
}

TEST(VaultLayout, ReadsWhatTheLayoutAllows)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> entries;
        std::optional<std::string> text;
        bool error;
    };
    // Reading allows one chunk more than writing produces. The count byte is a separate literal
    // because the a after \x10 would be taken as another hex digit.
    std::map<std::string, std::string> sixteen{{"dovrask.vault", std::string("\x10") + "a"}};
    for (int i = 1; i < 16; ++i)
        sixteen[vault_entry_name(vault_key, i)] = "b";
    // An error differs from having no value: an absent or empty first entry gives neither text nor
    // error, while a gap or broken UTF-8 gives an error and no partial text. The explicit length 2
    // is needed because the string starts with a zero byte.
    const Case cases[] = {
        {"nothing stored", {}, std::nullopt, false},
        {"entry 0 empty", {{"dovrask.vault", ""}}, std::nullopt, false},
        {"count 0 is one chunk", {{"dovrask.vault", std::string("\0x", 2)}}, "x", false},
        {"count 16 accepted", sixteen, "a" + std::string(15, 'b'), false},
        {"chunks beyond the count ignored", {{"dovrask.vault", "\x01v"}, {"dovrask.vault.1", "stale"}}, "v", false},
        {"missing middle chunk", {{"dovrask.vault", "\x03v"}, {"dovrask.vault.2", "w"}}, std::nullopt, true},
        {"invalid utf-8", {{"dovrask.vault", "\x01\xc3"}}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        fakes::MemoryCredentialStore store;
        store.entries = c.entries;
        auto got = secret_get(store, service, vault_key);
        EXPECT_EQ(got.text, c.text) << c.name;
        EXPECT_EQ(got.error.has_value(), c.error) << c.name;
    }
}

TEST(VaultLayout, DeleteRemovesEveryEntryAndToleratesNothingStored)
{
    fakes::MemoryCredentialStore store;
    EXPECT_EQ(secret_delete(store, service, vault_key), std::nullopt);
    // 7000 bytes take four entries, so the deletion has to reach the numbered ones too.
    ASSERT_EQ(secret_set(store, service, vault_key, filler(7000)), std::nullopt);
    EXPECT_EQ(secret_delete(store, service, vault_key), std::nullopt);
    EXPECT_TRUE(store.entries.empty());
    EXPECT_EQ(secret_get(store, service, vault_key).text, std::nullopt);
}

TEST(VaultCommands, OtherKeysNeverTouchTheStore)
{
    fakes::MemoryCredentialStore store;
    // The key must match exactly, including case, and even the name of a real chunk entry is
    // refused.
    for (const char* key : {"", "dovrask.vault.1", "DOVRASK.VAULT", "other"}) {
        EXPECT_EQ(secret_get(store, service, key).error, std::string("不允许的键")) << key;
        EXPECT_EQ(secret_set(store, service, key, "v"), std::string("不允许的键")) << key;
        EXPECT_EQ(secret_delete(store, service, key), std::string("不允许的键")) << key;
    }
    // The refusal comes before any access to the store, not after a failed lookup.
    EXPECT_TRUE(store.touched.empty());
}

TEST(VaultCommands, StoreFailuresAnswerTheStoreText)
{
    fakes::MemoryCredentialStore store;
    store.unavailable = true;
    EXPECT_EQ(secret_get(store, service, vault_key).error, std::string("secret service unavailable"));
    EXPECT_EQ(secret_set(store, service, vault_key, "v"), std::string("secret service unavailable"));
    EXPECT_EQ(secret_delete(store, service, vault_key), std::string("secret service unavailable"));
}

// Whatever set fails during a write, a reader sees either the old value or the new one whole.
TEST(VaultGuard, InterruptedWriteNeverMixesTwoValues)
{
    // The values take four and six chunks and use different letters, so any mixture of them would
    // equal neither.
    const auto old_value = std::string(3 * 2000, 'o') + "old";
    const auto new_value = std::string(5 * 2000, 'n') + "new";
    // Each round lets one more set succeed before the failure, which moves the interruption step
    // by step through the write.
    for (int succeed = 0; succeed < 20; ++succeed) {
        fakes::MemoryCredentialStore store;
        ASSERT_EQ(secret_set(store, service, vault_key, old_value), std::nullopt);
        store.fail_set_after = succeed;
        auto failed = secret_set(store, service, vault_key, new_value);
        auto seen = secret_get(store, service, vault_key).text;
        if (!failed) {
            EXPECT_EQ(seen, new_value) << succeed;
            continue;
        }
        // Both are allowed because a write that reports failure may already have stored the new
        // value completely.
        EXPECT_TRUE(seen == old_value || seen == new_value) << "after " << succeed << " sets";

        // The next write succeeds and leaves only its own entries.
        store.fail_set_after = -1;
        ASSERT_EQ(secret_set(store, service, vault_key, "short"), std::nullopt);
        EXPECT_EQ(secret_get(store, service, vault_key).text, "short");
        // A single entry means that no chunk of either long value and no journal entry is left.
        EXPECT_EQ(store.entries.size(), 1u) << succeed;
    }
}

} // namespace
} // namespace qevo

namespace qevo {
namespace {

TEST(VaultGuard, BrokenLeftoverJournalGivesWayToTheNextWrite)
{
    fakes::MemoryCredentialStore store;
    // The journal's count byte claims 3 chunks, but only two are present. The complete old value
    // beside it is not used as a fallback; the read reports an error.
    store.entries = {{"dovrask.vault", "\x01old"}, {"dovrask.vault.next", "\x03new"}, {"dovrask.vault.next.1", "x"}};
    EXPECT_TRUE(secret_get(store, service, vault_key).error); // its middle chunk is gone: no half value
    ASSERT_EQ(secret_set(store, service, vault_key, "fresh"), std::nullopt);
    EXPECT_EQ(secret_get(store, service, vault_key).text, "fresh");
    // Compares the whole store, so the journal entries must be gone as well. The literal is split
    // because f would extend the hex escape.
    EXPECT_EQ(store.entries, (std::map<std::string, std::string>{{"dovrask.vault", "\x01" "fresh"}}));
}

} // namespace
} // namespace qevo
