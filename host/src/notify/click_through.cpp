#include "notify/click_through.hpp"

#include "lib/hex.hpp"
#include "notify/toasts.hpp"

namespace qevo {

std::optional<nlohmann::json> parse_click_arg(std::string_view arg)
{
    const std::string prefix = std::string(notify_scheme) + ":";
    if (arg.size() < prefix.size() || !arg.starts_with(prefix))
        return std::nullopt;
    auto hex = arg.substr(prefix.size());
    while (!hex.empty() && hex.front() == '/')
        hex.remove_prefix(1);
    while (!hex.empty() && hex.back() == '/')
        hex.remove_suffix(1);
    if (hex.size() % 2 != 0 || hex.size() > click_max_hex_digits)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    // The parser refuses invalid UTF-8, so the text check and the JSON check are one step.
    auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    return value;
}

void ClickThrough::set_announcer(std::function<void()> announce)
{
    std::lock_guard lock(m_lock);
    m_announce = std::move(announce);
}

void ClickThrough::handle_click_args(const std::vector<std::string>& args)
{
    for (const auto& arg : args) {
        auto payload = parse_click_arg(arg);
        if (!payload)
            continue;
        std::function<void()> announce;
        {
            std::lock_guard lock(m_lock);
            m_pending = std::move(*payload); // the latest click wins
            announce = m_announce;
        }
        // Shown and announced outside the lock: the page may ask for the click at once.
        if (announce)
            announce();
    }
}

nlohmann::json ClickThrough::take_click()
{
    std::lock_guard lock(m_lock);
    auto taken = m_pending.value_or(nullptr);
    m_pending.reset();
    return taken;
}

ClickThrough& pending_click()
{
    static ClickThrough clicks;
    return clicks;
}

void register_notify_protocol(ClickThrough& clicks, SchemeRegistrar& registrar, std::string_view exe_path,
                              const std::vector<std::string>& args)
{
    // Rewritten at every start, so a moved or updated executable stays reachable.
    if (!exe_path.empty())
        registrar.register_scheme(notify_scheme, exe_path);
    // The page does not listen yet: the click stays pending until it asks.
    clicks.handle_click_args(args);
}

void notify_init(ClickThrough& clicks, std::function<void()> announce, SchemeRegistrar& registrar,
                 std::string_view exe_path, const std::vector<std::string>& args)
{
    clicks.set_announcer(std::move(announce));
    register_notify_protocol(clicks, registrar, exe_path, args);
}

} // namespace qevo
