/*
 * Signs and verifies packages with key pairs generated on the spot, so no key is stored with the
 * tests. The signing side produces the key and signature files, and the tests pass them on intact
 * or altered to parse_minisign_public_key and verify_update_package. The exact error texts matter,
 * because they tell a foreign key from a changed package and a changed comment.
 */
#include "lib/update_signing.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace qevo;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text)
{
    return { text.begin(), text.end() };
}

// Puts a file of several lines into the single-line form that a build setting or a manifest field
// can hold.
std::string encoded(std::string_view text)
{
    auto const raw = bytes(text);
    return base64_encode(raw);
}

std::string replace_line(std::string const& file, std::size_t index, std::string const& line)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = file.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(file.substr(start, end - start));
    lines.at(index) = line;
    std::string out;
    for (auto const& l : lines)
        out += l + "\n";
    return out;
}

} // namespace

TEST(UpdateSignature, KeySettingIsTheBase64OfTheKeyFile)
{
    auto const pair = generate_minisign_key_pair();
    auto const setting = encoded(minisign_public_key_file(pair.public_key));
    // 152 characters are 38 groups of four, which means a key file of 112 to 114 bytes.
    EXPECT_EQ(setting.size(), 152u);
    // The parser takes both forms, the encoded setting and the plain key file, and must get the
    // same key from each.
    for (auto const& text : { setting, minisign_public_key_file(pair.public_key) }) {
        auto const key = parse_minisign_public_key(text);
        EXPECT_EQ(key.key, pair.public_key.key);
        EXPECT_EQ(key.key_id, pair.public_key.key_id);
    }
    EXPECT_THROW((void)parse_minisign_public_key("bm90IGEga2V5"), UpdateError);
    // The shape is right, but four base64 characters hold at most three bytes, too few for a key.
    EXPECT_THROW((void)parse_minisign_public_key("untrusted comment: x\nRWQ=\n"), UpdateError);
}

TEST(UpdateSignature, AcceptsOnlyThePackageAndCommentThatWereSigned)
{
    auto const pair = generate_minisign_key_pair();
    auto const other = generate_minisign_key_pair();
    auto forged = other; // another key that claims our key id
    // With equal ids the id check lets this key pass, so the signature itself has to expose it.
    forged.public_key.key_id = pair.public_key.key_id;
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    auto const package = bytes("\x7f" "ELF new qevo build");
    auto const key = encoded(minisign_public_key_file(pair.public_key));

    auto const signed_by = [&](MinisignKeyPair const& signer, SignatureAlgorithm algorithm) {
        return sign_minisign(signer, package, "timestamp:1765800000\tfile:qevo", algorithm);
    };
    auto const prehashed = signed_by(pair, SignatureAlgorithm::Prehashed);
    // A minisign signature line holds 2 bytes of algorithm, 8 of key id and 64 of signature, 74 in
    // all. With the length right, only the algorithm is left to object to.
    std::vector<std::uint8_t> unknown(74, 0);
    unknown[0] = 'E';
    unknown[1] = 'x';
    auto const unknown_algorithm = base64_encode(unknown);
    auto tampered_package = package;
    // Flips a single bit, the smallest change a package can have.
    tampered_package.back() ^= 1;

    struct Case {
        char const* name;
        std::string signature;
        std::vector<std::uint8_t> data;
        char const* error; // nullptr: accepted
    };
    std::vector<Case> const cases {
        { "prehashed", prehashed, package, nullptr },
        { "prehashed, as a manifest carries it", encoded(prehashed), package, nullptr },
        { "legacy", signed_by(pair, SignatureAlgorithm::Legacy), package, nullptr },
        { "tampered package", prehashed, tampered_package, "the update signature does not match the package" },
        { "tampered package, legacy", signed_by(pair, SignatureAlgorithm::Legacy), tampered_package,
          "the update signature does not match the package" },
        { "truncated package", prehashed, { package.begin(), package.end() - 3 },
          "the update signature does not match the package" },
        { "tampered trusted comment", replace_line(prehashed, 2, "trusted comment: timestamp:1765800000\tfile:evil"),
          package, "the update signature's trusted comment does not match" },
        { "other key", signed_by(other, SignatureAlgorithm::Prehashed), package, "the update was signed with another key" },
        { "other key behind our key id", signed_by(forged, SignatureAlgorithm::Prehashed), package,
          "the update signature does not match the package" },
        { "unknown algorithm", replace_line(prehashed, 1, unknown_algorithm), package,
          "the update signature uses an unknown algorithm" },
        { "not a signature", "untrusted comment: x\nAAAA\n", package, "the update signature is malformed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const verify = [&] { verify_update_package(key, c.signature, c.data); };
        if (!c.error) {
            EXPECT_NO_THROW(verify());
            continue;
        }
        try {
            verify();
            ADD_FAILURE() << "accepted";
        } catch (UpdateError const& error) {
            // Being refused is not enough; the reason must be the expected one, or one check could
            // hide that another no longer works.
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

TEST(UpdateSignature, DevelopmentKeyPairRoundTrips)
{
    auto const pair = generate_minisign_key_pair();
    auto const again = parse_key_pair(serialize_key_pair(pair));
    EXPECT_EQ(again.public_key.key, pair.public_key.key);
    EXPECT_EQ(again.public_key.key_id, pair.public_key.key_id);
    auto const data = bytes("package");
    // Signing with the reloaded pair and verifying with the original public key shows that the
    // secret half survived too, which the comparisons above do not cover.
    EXPECT_NO_THROW(verify_update_package(minisign_public_key_file(pair.public_key), sign_minisign(again, data, "c"), data));
}
