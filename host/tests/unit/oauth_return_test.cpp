#include <gtest/gtest.h>

#include "lib/oauth_return.hpp"

using namespace qevo;

namespace {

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
    auto r = read_oauth_request(c.received);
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
        Case{"GET /done?code=abc_DEF-123&return=%23%2Fo%2Facme HTTP/1.1\r\nHost: 127.0.0.1:4000\r\n\r\n",
             OAuthRequestKind::oauth_return, "abc_DEF-123", "#/o/acme"},
        Case{"GET /done?code=abc HTTP/1.1\r\n", OAuthRequestKind::oauth_return, "abc", ""},
        // A return that is not a plain in-app route is dropped, the code still counts.
        Case{"GET /done?return=https%3A%2F%2Fevil.example&code=abc HTTP/1.1\r\n", OAuthRequestKind::oauth_return, "abc", ""},
        Case{"GET /done?code=abc&return=%23%2F%3Cscript%3E HTTP/1.1\r\n", OAuthRequestKind::oauth_return, "abc", ""},
        Case{"GET /done?code=a%3Cb HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc&code=def HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=%zz HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc%2 HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /favicon.ico HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"POST /done?code=abc HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?state=x HTTP/1.1\r\n", OAuthRequestKind::other, "", ""},
        Case{"GET /done?code=abc", OAuthRequestKind::incomplete, "", ""},
        Case{"", OAuthRequestKind::incomplete, "", ""}));

TEST(OAuthRequest, AnOverlongHeadWithoutALineEndIsRefused)
{
    EXPECT_EQ(read_oauth_request(std::string(oauth_request_limit, 'a')).kind, OAuthRequestKind::other);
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
