#include <gtest/gtest.h>

#include "lib/oauth_return.hpp"

using namespace qevo;

namespace {

// The sign-in's own state, as the page hands it to oauth_listen.
#define STATE "Zm9vYmFyYmF6cXV4LXF1dXhfMTIzNDU2"

struct Case {
    const char* received;
    OAuthRequestKind kind;
    const char* code;
    const char* back;
};

class OAuthRequestTest : public ::testing::TestWithParam<Case> {};

TEST_P(OAuthRequestTest, ReadsTheReturn)
{
    const Case& c = GetParam();
    auto r = read_oauth_request(c.received, STATE);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == OAuthRequestKind::oauth_return) {
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.result->code, c.code);
        EXPECT_EQ(r.result->return_hash, c.back);
    } else {
        EXPECT_FALSE(r.result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, OAuthRequestTest,
    ::testing::Values(
        Case{"GET /done?code=abc_DEF-123&state=" STATE "&return=%23%2Fo%2Facme HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n\r\n",
             OAuthRequestKind::oauth_return, "abc_DEF-123", "#/o/acme"},
        Case{"GET /done?state=" STATE "&code=abc HTTP/1.1\r\n", OAuthRequestKind::oauth_return, "abc", ""},
        // A return that is not a plain in-app route is dropped, the code still counts.
        Case{"GET /done?return=https%3A%2F%2Fevil.example&code=abc&state=" STATE " HTTP/1.1\r\n",
             OAuthRequestKind::oauth_return, "abc", ""},
        Case{"GET /done?code=abc&state=" STATE "&return=%23%2F%3Cscript%3E HTTP/1.1\r\n", OAuthRequestKind::oauth_return, "abc", ""},
        // A stranger does not know the state.
        Case{"GET /done?code=abc HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc&state= HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc&state=Zm9vYmFyYmF6cXV4LXF1dXhfMTIzNDU3 HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc&state=" STATE "x HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc&state=" STATE "&state=" STATE " HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=a%3Cb&state=" STATE " HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc&code=def&state=" STATE " HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=%zz&state=" STATE " HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc%2&state=" STATE " HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /favicon.ico HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"POST /done?code=abc&state=" STATE " HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?state=" STATE " HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc", OAuthRequestKind::incomplete, "", ""},
        Case{"", OAuthRequestKind::incomplete, "", ""}));

TEST(OAuthRequest, AStateTooWeakToStandForASignInMatchesNothing)
{
    EXPECT_EQ(read_oauth_request("GET /done?code=abc&state=short HTTP/1.1\r\n", "short").kind, OAuthRequestKind::other);
    EXPECT_EQ(read_oauth_request("GET /done?code=abc&state= HTTP/1.1\r\n", "").kind, OAuthRequestKind::other);
    EXPECT_FALSE(oauth_state_ok(std::string(21, 'a')));
    EXPECT_TRUE(oauth_state_ok(std::string(22, 'a')));
    EXPECT_FALSE(oauth_state_ok(std::string(129, 'a')));
    EXPECT_FALSE(oauth_state_ok("Zm9vYmFyYmF6cXV4LXF1dXhfMTIzND+/"));
}

TEST(OAuthRequest, ARequestOverTheLimitIsRefused)
{
    EXPECT_EQ(read_oauth_request(std::string(oauth_request_limit, 'a'), STATE).kind, OAuthRequestKind::too_large);
    const std::string line = "GET /done?code=abc&state=" STATE "&x=";
    const std::string longest = line + std::string(oauth_request_limit - line.size() - 11, 'x') + " HTTP/1.1\r\n";
    EXPECT_EQ(read_oauth_request(longest, STATE).kind, OAuthRequestKind::oauth_return);
    EXPECT_EQ(read_oauth_request(line + std::string(oauth_request_limit, 'x') + " HTTP/1.1\r\n", STATE).kind,
              OAuthRequestKind::too_large);
    EXPECT_EQ(oauth_response(OAuthRequestKind::too_large, "Qevo").rfind("HTTP/1.1 431", 0), 0u);
}

TEST(OAuthResponse, SaysDoneOnlyForAReturnAndClosesTheConnection)
{
    const auto ok = oauth_response(OAuthRequestKind::oauth_return, "Qevo");
    EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(ok.find("Connection: close\r\n"), std::string::npos);
    const auto body = ok.substr(ok.find("\r\n\r\n") + 4);
    EXPECT_NE(ok.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(oauth_response(OAuthRequestKind::other, "Qevo").rfind("HTTP/1.1 404", 0), 0u);
}

} // namespace
