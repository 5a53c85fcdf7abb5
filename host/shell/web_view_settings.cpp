#include "web_view_settings.hpp"

#include <filesystem>
#include <system_error>

namespace qevo::shell {

namespace {

// A GPU that can render shows up as a render node; without one, OpenGL is drawn by the CPU.
bool has_render_node()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().starts_with("renderD"))
            return true;
    return false;
}

} // namespace

g_object_ptr<WebKitSettings> new_web_view_settings()
{
    auto settings = adopt(webkit_settings_new());
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webrtc(settings.get(), TRUE);
    // No script reads the clipboard unasked, in the page or in a frame: pasting is the user's, and
    // a script's read goes through the permission request, granted to the own page only.
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // Compositing through a software OpenGL costs the web process about 95 MiB and draws no
    // faster than WebKit's own CPU drawing, so without a GPU the page is drawn the way Chromium
    // draws without one. Video, media capture, frames, canvas and WebGL contexts keep working.
    if (!has_render_node())
        webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

} // namespace qevo::shell
