#include "lib/tray_menu.hpp"

#include <fstream>

#include "lib/launch_at_login.hpp"
#include "lib/unread_badge.hpp"

namespace qevo {

std::vector<TrayEntry> tray_menu_entries(std::string_view product, bool autostart_on)
{
    return {
        {"open", TrayEntryKind::item, "打开 " + std::string(product), false},
        {"", TrayEntryKind::separator, "", false},
        {std::string(autostart_item_id), TrayEntryKind::check_item, "开机自启动", autostart_on},
        {"", TrayEntryKind::separator, "", false},
        {"quit", TrayEntryKind::item, "退出", false},
    };
}

std::optional<std::string> build_tray(TrayApp& app)
{
    bool on = app.autostart && app.autostart->is_enabled().enabled.value_or(false);
    TraySpec spec;
    spec.id = tray_icon_id;
    spec.tooltip = app.product;
    spec.menu = tray_menu_entries(app.product, on);
    spec.icon = tray_icon_image(app.default_icon, false);
    spec.on_menu = [&app](std::string_view id) { handle_tray_menu_event(app, id); };
    spec.on_icon = [&app](const TrayIconEvent& event) { handle_tray_icon_event(app, event); };
    return app.tray->build(std::move(spec));
}

void handle_tray_menu_event(TrayApp& app, std::string_view item_id)
{
    if (item_id == "open") {
        if (app.show_main_window)
            app.show_main_window();
    } else if (item_id == autostart_item_id) {
        if (app.autostart)
            toggle_autostart(*app.autostart, app.tray);
    } else if (item_id == "quit") {
        if (app.quit)
            app.quit();
    }
}

void handle_tray_icon_event(TrayApp& app, const TrayIconEvent& event)
{
    using Kind = TrayIconEvent::Kind;
    bool left = event.button == TrayIconEvent::Button::left;
    bool shows = left
        && ((event.kind == Kind::click && event.state == TrayIconEvent::State::up) || event.kind == Kind::double_click);
    if (shows && app.show_main_window)
        app.show_main_window();
}

void maybe_show_tray_hint(const std::optional<std::filesystem::path>& data_dir, Notifier& notifier,
                          std::string_view product, CloseHint kind)
{
    if (!data_dir)
        return;
    const auto marker = *data_dir / (kind == CloseHint::tray ? tray_hint_marker : quit_hint_marker);
    std::error_code ec;
    if (std::filesystem::is_regular_file(marker, ec) && std::ifstream(marker).is_open())
        return;
    // The marker goes first: a hint that fails to show is not retried at the next close.
    std::filesystem::create_directories(*data_dir, ec);
    if (std::ofstream out(marker, std::ios::binary | std::ios::trunc); out)
        out << "1";
    Toast hint;
    hint.tag = "tray-hint";
    if (kind == CloseHint::tray) {
        hint.title = std::string(product) + "仍在后台运行";
        hint.body = "新消息照常提醒。点任务栏右下角的托盘图标可重新打开，右键托盘图标可退出。";
    } else {
        hint.title = std::string(product) + "已退出";
        hint.body = "关闭窗口后程序不在后台运行，新消息不再提醒。可从应用菜单重新打开 " + std::string(product) + "。";
    }
    (void)notifier.show(hint);
}

} // namespace qevo
