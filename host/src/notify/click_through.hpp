#pragma once
// A click on a notification comes back as a "dovrask-notify:" address: on the command line of a
// new start, from a second launch, or from the notification's own action.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/scheme_registrar.hpp"

namespace qevo {

inline constexpr std::size_t click_max_hex_digits = 8192;

// The payload object, or nothing for anything that breaks a rule.
[[nodiscard]] std::optional<nlohmann::json> parse_click_arg(std::string_view arg);

class ClickThrough {
public:
    // Until this is set, accepted clicks are only kept. The announcer shows the main window and
    // tells the page that a click waits.
    void set_announcer(std::function<void()> announce);

    void handle_click_args(const std::vector<std::string>& args);

    // The pending click, removed; null when there is none.
    [[nodiscard]] nlohmann::json take_click();

private:
    std::mutex m_lock;
    std::optional<nlohmann::json> m_pending;
    std::function<void()> m_announce;
};

// The one process-wide instance that the commands and hooks share.
[[nodiscard]] ClickThrough& pending_click();

// Registers the scheme for this executable, then scans the program's own arguments.
void register_notify_protocol(ClickThrough& clicks, SchemeRegistrar& registrar,
                              std::string_view exe_path, const std::vector<std::string>& args);

void notify_init(ClickThrough& clicks, std::function<void()> announce, SchemeRegistrar& registrar,
                 std::string_view exe_path, const std::vector<std::string>& args);

[[nodiscard]] inline nlohmann::json notify_take_click(ClickThrough& clicks) { return clicks.take_click(); }

} // namespace qevo
