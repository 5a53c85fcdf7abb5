// The compiled context: configuration, content-security policy, asset packing and serving.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "app_config.hpp"
#include "asset_codec.hpp"
#include "asset_server.hpp"
#include "csp.hpp"

using namespace qevo;

TEST(AppConfig, CompiledDocumentHoldsTheApplicationWindowAndUpdater)
{
    AppConfig config = parse_app_config(app_config_document());
    EXPECT_EQ(config.identifier, "com.quenmar.dovrask");
    EXPECT_EQ(config.product_name, "Qevo");
    EXPECT_EQ(config.version, "0.6.2");
    EXPECT_EQ(config.package.description, "柘漪 IM 桌面客户端");
    const WindowConfig* main = config.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Qevo");
    EXPECT_EQ(main->url, "index.html");
    // The four sizes are compared as one tuple, in the order width, height, minimum width, minimum
    // height.
    EXPECT_EQ(std::tie(main->width, main->height, main->min_width, main->min_height),
              std::make_tuple(1180, 760, 880, 560));
    ASSERT_EQ(config.updater_endpoints.size(), 1u);
    // The target and arch placeholders stay unexpanded in the parsed configuration.
    EXPECT_EQ(config.updater_endpoints[0],
              "https://" + config.update_host + "/download/updates/{{target}}-{{arch}}.json");
    // Empty in a plain configure (no updates); otherwise a whole minisign key file.
    EXPECT_TRUE(config.updater_pubkey.empty() || config.updater_pubkey.size() == 152u) << config.updater_pubkey;
    EXPECT_EQ(config.csp.size(), 12u);
}

TEST(AppConfig, DamagedDocumentNamesWhatIsWrong)
{
    // The identifier is valid, so the message has to point at productName, which holds a number
    // instead of text.
    try {
        (void)parse_app_config(R"({"identifier": "x", "productName": 3})");
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("productName"), std::string::npos) << e.what();
    }
}

TEST(ContentSecurityPolicy, HashesGoIntoScriptSrcOnly)
{
    AppConfig config = parse_app_config(app_config_document());
    // Global hashes apply to every page and page hashes to a single one; in script-src they follow
    // the configured sources in that order.
    const std::string_view global[] = {"'sha256-A'", "'sha256-B'"};
    const std::string_view page[] = {"'sha256-P'"};
    std::string policy = content_security_policy(config.csp, global, page);
    // style-src must stay without hashes: under CSP, browsers ignore 'unsafe-inline' in a
    // directive that also carries a hash. The frame-src value varies with the build's local sites
    // switch.
    EXPECT_EQ(policy,
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-P'; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; media-src 'self' blob:; "
              "font-src 'self' data:; connect-src 'self' https: wss: http://localhost:* ws://localhost:* "
              "http://*.localhost:* ws://*.localhost:*; worker-src 'self' blob:; frame-src https://*."
                  + config.hosted_sites_domain + (QEVO_LOCAL_SITES_ON ? " http://*." + config.local_sites_domain + ":*" : "")
                  + "; object-src 'none'; base-uri 'none'; form-action 'none'");
}

TEST(AssetCodec, ScriptHashIsTheBase64OfSha256)
{
    // echo -n 'console.log(1)' | openssl dgst -sha256 -binary | base64
    EXPECT_EQ(script_hash("console.log(1)"), "'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='");
    // SHA-256 gives 32 bytes, which base64 writes as 44 characters; with the 7 of sha256- and two
    // quotes that makes 53.
    EXPECT_EQ(script_hash("").size(), 53u);
    EXPECT_TRUE(is_script_path("/assets/pdf.worker-1.mjs"));
    // The extension is compared whole, since .json also begins with .js.
    EXPECT_FALSE(is_script_path("/assets/x.json"));
    EXPECT_EQ(content_type_for("/assets/a.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/assets/a.wasm"), "application/wasm");
    EXPECT_EQ(content_type_for("/favicon.svg"), "image/svg+xml");
    EXPECT_EQ(content_type_for("/x.unknown"), "application/octet-stream");
}

TEST(AssetCodec, InlineScriptsAreThoseWithoutSrc)
{
    // Tag names match in either case and src counts with either kind of quote. The script text
    // keeps its newlines, because a browser hashes exactly what stands between the tags.
    auto scripts = inline_scripts("<html><head><script type=\"module\" src=\"/a.js\"></script>"
                                  "<SCRIPT>one()</SCRIPT></head><body><script>\ntwo()\n</script>"
                                  "<script src='/b.js'></script></body></html>");
    EXPECT_EQ(scripts, (std::vector<std::string>{"one()", "\ntwo()\n"}));
    EXPECT_TRUE(inline_scripts("<div id=root></div>").empty());
}

namespace {

// A table like the generated one, built from bodies compressed here.
struct FixtureTable {
    // The entries point into these strings and into paths, and the table refers to the vectors
    // below, so the fixture must outlive any use of its table.
    std::vector<std::string> bodies;
    std::vector<AssetEntry> entries;
    std::vector<std::string_view> hashes;
    AssetTable table;

    explicit FixtureTable(std::vector<PackedFile> files)
    {
        // Sorted by path like the generated table, whose order the packer test below checks.
        std::ranges::sort(files, {}, &PackedFile::path);
        bodies.reserve(files.size());
        for (const auto& f : files)
            bodies.push_back(brotli_compress(f.bytes));
        // Pointers into bodies are taken only after it has its final size. The path views are
        // taken while paths still grows, which works because adding at the end of a deque leaves
        // earlier elements where they are.
        for (std::size_t i = 0; i < files.size(); ++i)
            entries.push_back({paths.emplace_back(files[i].path), reinterpret_cast<const unsigned char*>(bodies[i].data()),
                               bodies[i].size(), files[i].bytes.size()});
        hashes = {"'sha256-G'"};
        // Filled in last, once entries and hashes have stopped growing.
        table = {entries, hashes, {}};
    }
    std::deque<std::string> paths;
};

} // namespace

TEST(AssetServer, ServesDecompressedBodiesWithTypesAndThePolicyOnPages)
{
    // 200,000 equal bytes compress to very little, so serving them back whole shows that the
    // output isn't limited by the packed size.
    std::string big(200000, 'x');
    FixtureTable fixture({{"/index.html", "<!doctype html><div id=root></div>"},
                          {"/assets/index-1.js", "export const a = 1;"},
                          {"/assets/big.css", big}});
    CspDirectives csp = {{"default-src", "'self'"}, {"script-src", "'self'"}};

    auto page = serve_asset({"/index.html"}, fixture.table, csp);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html");
    EXPECT_EQ(page.body, "<!doctype html><div id=root></div>");
    ASSERT_FALSE(page.headers.empty());
    // The table's hash is added to script-src at serving time; the configured directives don't
    // contain it.
    EXPECT_EQ(page.headers[0], (std::pair<std::string, std::string>{"Content-Security-Policy",
                                                                     "default-src 'self'; script-src 'self' 'sha256-G'"}));
    // The root path serves the index page.
    EXPECT_EQ(serve_asset({"/"}, fixture.table, csp).body, page.body);

    auto script = serve_asset({"/assets/index-1.js"}, fixture.table, csp);
    EXPECT_EQ(script.content_type, "text/javascript");
    EXPECT_EQ(script.body, "export const a = 1;");
    for (const auto& [name, value] : script.headers)
        EXPECT_NE(name, "Content-Security-Policy");
    EXPECT_EQ(serve_asset({"/assets/big.css"}, fixture.table, csp).body, big);

    // Paths match exactly: a trailing slash, other case, a bare directory or a missing leading
    // slash all count as not found.
    for (const char* path : {"/assets/missing.js", "/index.html/", "/INDEX.HTML", "/assets", "index.html"})
        EXPECT_EQ(serve_asset({path}, fixture.table, csp).status, 404) << path;
    EXPECT_EQ(serve_asset({"/index.html", "POST"}, fixture.table, csp).status, 405);
}

TEST(AssetServer, DamagedBodyIsAnErrorNotGarbage)
{
    const unsigned char junk[] = {1, 2, 3, 4};
    // The four bytes are no valid brotli stream for the 10 bytes declared, so the server must
    // answer 500 instead of sending whatever was decoded.
    const AssetEntry entries[] = {{"/a.js", junk, sizeof junk, 10}};
    AssetTable table{entries, {}, {}};
    EXPECT_EQ(serve_asset({"/a.js"}, table, {}).status, 500);
}

TEST(AssetPacker, GeneratedSourceListsEveryFileSortedWithScriptHashes)
{
    // The files go in unsorted, so the rising positions checked below come from the generator's
    // own sorting.
    auto source = generate_asset_table_source({{"/index.html", "<script>boot()</script>"},
                                               {"/assets/b.js", "b"},
                                               {"/assets/a.mjs", "a"},
                                               {"/favicon.svg", "<svg/>"}});
    auto a = source.find("{\"/assets/a.mjs\"");
    auto b = source.find("{\"/assets/b.js\"");
    auto fav = source.find("{\"/favicon.svg\"");
    auto index = source.find("{\"/index.html\", body_");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, fav);
    EXPECT_LT(fav, index);
    EXPECT_NE(source.find(script_hash("a")), std::string::npos);
    EXPECT_NE(source.find(script_hash("b")), std::string::npos);
    EXPECT_NE(source.find(script_hash("boot()")), std::string::npos); // the page's own inline script
    // Files that are not scripts contribute no hash.
    EXPECT_EQ(source.find(script_hash("<svg/>")), std::string::npos);
    // The shared list counts two hashes, for a.mjs and b.js. The hash of boot() is in the source
    // too but isn't counted here, as it belongs to its page.
    EXPECT_NE(source.find("script_hashes, 2)"), std::string::npos);
}
