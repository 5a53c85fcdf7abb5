#pragma once
// The content-security policy sent with every HTML page.

#include <span>
#include <string>
#include <string_view>

#include "app_config.hpp"

namespace qevo {

// The configured directives in order; script-src gains the global script hashes and the
// page's inline-script hashes. style-src and the rest stay as configured.
[[nodiscard]] std::string content_security_policy(const CspDirectives& directives,
                                                  std::span<const std::string_view> script_hashes,
                                                  std::span<const std::string_view> page_hashes);

} // namespace qevo
