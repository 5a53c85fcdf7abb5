#pragma once
// Desktop notifications, one per tag: showing a tag again replaces the earlier one.

#include <optional>
#include <string>
#include <string_view>

namespace qevo {

struct Toast {
    std::string tag;
    std::string title;      // plain text, control characters already removed
    std::string body;       // plain text, line feeds kept
    std::string launch_arg; // fed to the click path when the user clicks it; empty: no action
    bool silent = false;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Answers the system's error text when the notification cannot be shown.
    [[nodiscard]] virtual std::optional<std::string> show(const Toast& toast) = 0;
    // Failures are ignored; an unknown tag is no error.
    virtual void close(std::string_view tag) = 0;
};

} // namespace qevo
