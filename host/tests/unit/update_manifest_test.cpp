/*
 * Follows an update from offer to install decision: ordering versions, parsing the manifest,
 * checking URLs, collecting the download and comparing the signed version. The manifest's version
 * is only an offer; the version inside the signature's comment must agree with it and be newer
 * than the running one. Most tests start from a valid manifest and spoil one field, so the error
 * text points at that field. Refusals arrive as UpdateError, except that parse_version and
 * signed_version return an empty optional.
 */
#include "lib/update_manifest.hpp"
#include "lib/update_signing.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace qevo;

namespace {

// Signs three arbitrary bytes, which is enough because parse_update_manifest receives neither key
// nor package and can only check the signature's form. The key pair is static, so it is generated
// once and reused by later calls.
std::string some_signature()
{
    static auto const pair = generate_minisign_key_pair();
    std::vector<std::uint8_t> const data { 1, 2, 3 };
    auto const file = sign_minisign(pair, data, "c");
    return base64_encode(std::vector<std::uint8_t>(file.begin(), file.end()));
}

// Valid in every field by default, so a test that changes one field knows what caused the refusal.
nlohmann::json manifest(std::string version = "0.7.0")
{
    return { { "version", version }, { "url", "https://updates.example/qevo-0.7.0" }, { "signature", some_signature() },
             { "notes", "fixes" }, { "pub_date", "2026-12-01T00:00:00Z" } };
}

} // namespace

TEST(UpdateManifest, OrdersVersionsLikeSemver)
{
    // Each version ranks strictly below the next one.
    std::vector<std::string> const ascending { "0.6.1",       "0.6.2-alpha", "0.6.2-alpha.1", "0.6.2-alpha.beta",
                                               "0.6.2-beta.2", "0.6.2-beta.11", "0.6.2-rc.1",   "0.6.2",
                                               "0.6.10",      "0.7.0",       "1.0.0",         "18446744073709551615.0.0" };
    // Each neighbouring pair is compared both ways round, so a comparison that favours one side
    // whatever the input would fail.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
        EXPECT_TRUE(compare_versions(*parse_version(ascending[i]), *parse_version(ascending[i + 1])) < 0);
        EXPECT_TRUE(compare_versions(*parse_version(ascending[i + 1]), *parse_version(ascending[i])) > 0);
    }
    // Build metadata after the plus sign has no influence on the order.
    EXPECT_TRUE(compare_versions(*parse_version("0.6.2+build.7"), *parse_version("0.6.2")) == 0);
    // Empty parts are refused, as is a number too large for 64 bits, which must not wrap round to
    // a small version.
    for (auto const* bad : { "", "0.6", "0.6.2.1", "v0.6.2", "0.6.x", "0.6.2-", "0.6.2-a..b", "99999999999999999999.0.0" })
        EXPECT_FALSE(parse_version(bad)) << bad;
}

TEST(UpdateManifest, OffersOnlyANewerVersion)
{
    auto const found = newer_update(manifest("0.7.0").dump(), "0.6.2");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->version, "0.7.0");
    EXPECT_EQ(found->url, "https://updates.example/qevo-0.7.0");
    EXPECT_EQ(found->notes, "fixes");
    // An equal version is no offer, and neither is a release candidate of the running release,
    // since it ranks below it.
    EXPECT_FALSE(newer_update(manifest("0.6.2").dump(), "0.6.2"));
    EXPECT_FALSE(newer_update(manifest("0.6.2-rc.1").dump(), "0.6.2"));
}

TEST(UpdateManifest, RefusesWhatCannotBeInstalledSafely)
{
    auto without = [](char const* key) {
        auto m = manifest();
        m.erase(key);
        return m.dump();
    };
    // Takes a JSON value instead of a string so that a case can also supply the wrong type, such
    // as the number 7 as version.
    auto with = [](char const* key, nlohmann::json value) {
        auto m = manifest();
        m[key] = std::move(value);
        return m.dump();
    };
    struct Case {
        std::string json;
        char const* error;
    };
    // Well-formed JSON is not enough: an array at the top level gets the same error as an HTML
    // page or a manifest cut off after 40 characters.
    std::vector<Case> const cases {
        { "<html>502 Bad Gateway</html>", "the update manifest is not valid JSON" },
        { R"(["0.7.0"])", "the update manifest is not valid JSON" },
        { manifest().dump().substr(0, 40), "the update manifest is not valid JSON" },
        { without("version"), "the update manifest is not valid (version)" },
        { with("version", "seven"), "the update manifest is not valid (version)" },
        { with("version", 7), "the update manifest is not valid (version)" },
        { without("url"), "the update manifest is not valid (url)" },
        { with("url", "http://updates.example/qevo"), "the update package must be served over https" },
        { with("url", "file:///tmp/qevo"), "the update package must be served over https" },
        { without("signature"), "the update manifest is not valid (signature)" },
        { with("signature", "c2lnbmVk"), "the update signature is malformed" },
        { with("notes", 5), "the update manifest is not valid (notes)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        try {
            (void)parse_update_manifest(c.json);
            // Reached only when nothing was thrown; without it, an accepted manifest would pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (UpdateError const& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
    // Null notes count as no notes, whereas the number 5 above is an error.
    EXPECT_NO_THROW((void)parse_update_manifest(with("notes", nullptr)));
}

TEST(UpdateManifest, EndpointNamesThisPlatform)
{
    EXPECT_EQ(fill_update_endpoint("https://u.example/download/updates/{{target}}-{{arch}}.json", "linux", "x86_64"),
              "https://u.example/download/updates/linux-x86_64.json");
    // The scheme is matched without regard to case, but a host must follow it, and line breaks are
    // refused because they could add a header line to the request.
    EXPECT_TRUE(is_allowed_update_url("HTTPS://u.example/p"));
    EXPECT_FALSE(is_allowed_update_url("https://"));
    EXPECT_FALSE(is_allowed_update_url("https://u.example/p\r\nHost: evil"));
}

TEST(UpdateManifest, PackageBufferRefusesShortAndOversizedDownloads)
{
    std::vector<std::uint8_t> const chunk(10, 7);
    PackageBuffer whole;
    whole.expect(20);
    whole.append(chunk);
    whole.append(chunk);
    EXPECT_EQ(whole.finish().size(), 20u);

    PackageBuffer cut;
    // Ten of the twenty announced bytes are not an error while data may still come, so the
    // shortfall shows only in finish.
    cut.expect(20);
    cut.append(chunk);
    EXPECT_THROW((void)cut.finish(), UpdateError);

    PackageBuffer overlong;
    // The second chunk would bring the total to 20 against 15 announced, so append itself throws
    // without waiting for the end.
    overlong.expect(15);
    overlong.append(chunk);
    EXPECT_THROW(overlong.append(chunk), UpdateError);

    PackageBuffer huge;
    // The announced size alone is enough for a refusal, before any data is taken.
    EXPECT_THROW(huge.expect(PackageBuffer::max_bytes + 1), UpdateError);

    PackageBuffer unknown_length;
    // Without an announced length there is nothing to compare with, so finish accepts the 10 bytes
    // that came.
    unknown_length.expect(std::nullopt);
    unknown_length.append(chunk);
    EXPECT_EQ(unknown_length.finish().size(), 10u);
}

TEST(UpdateManifest, OnlyTheSignedVersionDecidesWhatIsInstalled)
{
    // Fields may be separated by a tab or a space, and the version may stand anywhere among them.
    EXPECT_EQ(signed_version("timestamp:1765800000\tfile:qevo\tversion:0.7.0"), "0.7.0");
    EXPECT_EQ(signed_version("version:0.7.0 file:qevo"), "0.7.0");
    EXPECT_EQ(signed_version("timestamp:1765800000\tfile:qevo"), std::nullopt);
    // Two version fields leave open which one counts, so the result is empty. The field name must
    // also match whole, which rules out subversion.
    EXPECT_EQ(signed_version("version:0.7.0\tversion:0.8.0"), std::nullopt);
    EXPECT_EQ(signed_version("subversion:0.7.0"), std::nullopt);

    struct Case {
        char const* comment;
        char const* offered;
        char const* error; // nullptr: accepted
    };
    // The running version is 0.6.2 throughout. Offer and signature are compared as versions, so
    // 0.7.0+build.3 matches an offer of 0.7.0. Agreement alone is not enough: 0.6.2 offered and
    // signed as 0.6.2 still fails, because it is not newer.
    Case const cases[] {
        { "file:qevo\tversion:0.7.0", "0.7.0", nullptr },
        { "version:0.7.0+build.3", "0.7.0", nullptr },
        { "file:qevo", "0.7.0", "the update's signature does not name its version" },
        { "version:seven", "0.7.0", "the update's signature does not name its version" },
        // A package once signed for an older release, offered as a new one.
        { "version:0.6.1", "0.7.0", "the update offered as 0.7.0 is signed as version 0.6.1" },
        { "version:0.6.2", "0.6.2", "the signed update 0.6.2 is not newer than the running version 0.6.2" },
        { "version:0.6.2-rc.1", "0.6.2-rc.1", "the signed update 0.6.2-rc.1 is not newer than the running version 0.6.2" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.comment);
        if (!c.error) {
            EXPECT_NO_THROW(check_signed_version(c.comment, c.offered, "0.6.2"));
            continue;
        }
        try {
            check_signed_version(c.comment, c.offered, "0.6.2");
            ADD_FAILURE() << "accepted";
        } catch (UpdateError const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}
