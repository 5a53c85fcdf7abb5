#pragma once
// Version checks of GTK and WebKitGTK live here and nowhere else.

#include <webkit2/webkit2.h>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or newer is needed: the bridge replies to script messages"
#endif
