#pragma once
// What the window's web view asks of WebKit: the features the pages use (calls need media capture
// and WebRTC, hosted sites need frames) and no more of what WebKit keeps for browsing.

#include <webkit2/webkit2.h>

#include "glib_ptr.hpp"

namespace qevo::shell {

[[nodiscard]] g_object_ptr<WebKitSettings> new_web_view_settings();

} // namespace qevo::shell
