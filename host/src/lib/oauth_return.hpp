#pragma once
// The one request a sign-in provider's redirect makes to the program's loopback port: the
// browser brings back the authorisation code (and the page's return route); the PKCE verifier
// never left the program.

#include <optional>
#include <string>
#include <string_view>

namespace qevo {

struct OAuthReturn {
    std::string code;
    std::string return_hash; // "" when none or not an in-app route
};

enum class OAuthRequestKind { oauth_return, other, too_large, incomplete };

struct OAuthRequest {
    OAuthRequestKind kind = OAuthRequestKind::incomplete;
    std::optional<OAuthReturn> result; // set for oauth_return
};

// Whether `state` can stand for one sign-in: base64url, at least 128 bits' worth.
[[nodiscard]] bool oauth_state_ok(std::string_view state);

// Reads the head of an HTTP request received so far. `incomplete` until the request line has
// arrived; `too_large` when it has not within the limit; `other` for anything but
// "GET /done?code=...&state=..." with a well-formed code and exactly the sign-in's own state.
[[nodiscard]] OAuthRequest read_oauth_request(std::string_view received, std::string_view state);

// The whole HTTP response to send back to the browser.
[[nodiscard]] std::string oauth_response(OAuthRequestKind kind, std::string_view product);

// Requests larger than this are refused and the connection closed.
inline constexpr std::size_t oauth_request_limit = 8192;

} // namespace qevo
