// Start-up order, the window-event hook and bringing the window back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_main_window.hpp"
#include "lib/startup.hpp"
#include "lib/window_events.hpp"
#include "lib/window_state.hpp"

using namespace qevo;
using fakes::FakeMainWindow;

TEST(Startup, AutostartFlagIsOneWholeExactArgument)
{
    struct Case {
        Arguments args;
        bool flag;
    };
    const Case cases[] = {
        {{"qevo", "--autostart"}, true},
        {{"qevo", "dovrask-notify://x", "--autostart"}, true},
        {{"qevo"}, false},
        {{"qevo", "--autostart=1"}, false},
        {{"qevo", "--AutoStart"}, false},
        {{"qevo", " --autostart"}, false},
        {{"qevo", "--autostart\xff"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_autostart_flag(c.args), c.flag) << c.args.back();
}

TEST(Startup, SetupRunsNotifyInitThenTrayThenHidesForAutostart)
{
    std::vector<std::string> order;
    FakeMainWindow window;
    StartupHooks hooks;
    hooks.notify_init = [&](const Arguments&) {
        order.push_back("notify_init");
        show_main_window(&window); // a click argument found at start shows the window
    };
    hooks.build_tray = [&]() -> std::optional<std::string> {
        order.push_back("build_tray");
        return std::nullopt;
    };
    EXPECT_EQ(setup_app(hooks, {"qevo", "--autostart"}, &window), std::nullopt);
    EXPECT_EQ(order, (std::vector<std::string>{"notify_init", "build_tray"}));
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(window.steps.back(), "hide");

    FakeMainWindow plain;
    EXPECT_EQ(setup_app(hooks, {"qevo"}, &plain), std::nullopt);
    EXPECT_TRUE(plain.steps.empty());

    // No tray host to come back from: only minimised, so the task bar still reaches it.
    FakeMainWindow no_host;
    hooks.tray_reachable = [] { return false; };
    EXPECT_EQ(setup_app(hooks, {"qevo", "--autostart"}, &no_host), std::nullopt);
    EXPECT_EQ(no_host.steps, (std::vector<std::string>{"minimize"}));

    hooks.build_tray = []() -> std::optional<std::string> { return "no tray"; };
    EXPECT_EQ(setup_app(hooks, {"qevo"}, &plain), "no tray");
    EXPECT_EQ(setup_app(StartupHooks{}, {"qevo"}, nullptr), std::nullopt);
}

TEST(Startup, SecondInstanceShowsTheWindowThenHandsOverItsArguments)
{
    FakeMainWindow window;
    window.visible = false;
    window.refuse = true; // every step fails, yet every step is tried
    std::vector<std::string> seen;
    StartupHooks hooks;
    hooks.handle_click_args = [&](const Arguments& args) {
        seen = args;
        seen.push_back(std::to_string(window.steps.size()));
    };
    handle_second_instance(hooks, &window, {"qevo", "\xff\xfe junk"}, "/tmp");
    EXPECT_EQ(window.steps, (std::vector<std::string>{"unminimize", "show", "focus"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"qevo", "\xff\xfe junk", "3"}));
    handle_second_instance(StartupHooks{}, nullptr, {}, "");
}

TEST(WindowEvents, CloseRequestHidesAndNeverCloses)
{
    FakeMainWindow window;
    int hints = 0;
    StartupHooks hooks;
    hooks.maybe_show_tray_hint = [&] { ++hints; };
    EXPECT_EQ(handle_window_event(window, WindowEvent::close_requested, hooks), EventOutcome::prevent_default);
    EXPECT_FALSE(window.visible);
    EXPECT_EQ(hints, 1);
    for (auto event : {WindowEvent::focused, WindowEvent::moved, WindowEvent::resized, WindowEvent::destroyed})
        EXPECT_EQ(handle_window_event(window, event, hooks), EventOutcome::proceed);
    EXPECT_EQ(window.steps, (std::vector<std::string>{"hide"}));
    EXPECT_EQ(hints, 1);
}

TEST(WindowEvents, WithoutATrayHostCloseEndsTheProgramInsteadOfHiding)
{
    FakeMainWindow window;
    bool host = false;
    int hints = 0, quits = 0;
    StartupHooks hooks;
    hooks.maybe_show_tray_hint = [&] { ++hints; };
    hooks.tray_reachable = [&] { return host; };
    hooks.close_without_tray = [&] { ++quits; };
    EXPECT_EQ(handle_window_event(window, WindowEvent::close_requested, hooks), EventOutcome::prevent_default);
    EXPECT_TRUE(window.steps.empty());
    EXPECT_EQ(std::pair(hints, quits), std::pair(0, 1));
    // Asked at every close: a tray host that appeared later hides the window again.
    host = true;
    EXPECT_EQ(handle_window_event(window, WindowEvent::close_requested, hooks), EventOutcome::prevent_default);
    EXPECT_EQ(window.steps, (std::vector<std::string>{"hide"}));
    EXPECT_EQ(std::pair(hints, quits), std::pair(1, 1));
}

TEST(WindowState, RoundTripsAndSurvivesDamage)
{
    auto dir = std::filesystem::temp_directory_path() / ("qevo-ws-" + std::to_string(::getpid()));
    auto file = dir / "nested" / std::string(window_state_file_name);
    WindowStates states;
    states["main"] = {1300, 800, 40, 60, true, true, false, false, true};
    ASSERT_EQ(save_window_states(file, states), std::nullopt);
    ASSERT_EQ(save_window_states(file, states), std::nullopt); // twice in a row: same file, no leftovers
    EXPECT_EQ(load_window_states(file), states);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

    std::ofstream(file) << R"({"main": {"width": "wide"}, "other": {"width": 500, "height": 400}, "bad": 3})";
    auto loaded = load_window_states(file);
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded["other"].width, 500);
    EXPECT_FALSE(loaded["other"].has_position);
    std::ofstream(file) << "{ truncated";
    EXPECT_TRUE(load_window_states(file).empty());
    EXPECT_TRUE(load_window_states(dir / "missing.json").empty());
    std::filesystem::remove_all(dir);
}
