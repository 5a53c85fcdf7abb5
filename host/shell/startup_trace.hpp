#pragma once
// Start-up timeline: when QEVO_STARTUP_TRACE names a file, each step of the start appends one line
// "<wall-clock milliseconds> <name>" to it, so a benchmark can lay the host's steps beside the
// page's own timing. Without the variable a mark costs one branch.

#include <string_view>

#include <webkit2/webkit2.h>

namespace qevo::shell {

[[nodiscard]] bool tracing_startup();
void trace_mark(std::string_view name);
// Marks the stages of the view's loads.
void trace_web_view(WebKitWebView* view);

} // namespace qevo::shell
