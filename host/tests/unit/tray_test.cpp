/*
 * Drives the tray code against fakes: build_tray hands a spec to the fake tray, and the tests then
 * call that spec's on_menu and on_icon as a desktop would, reading the outcome from counters and
 * the fake autostart switch. The tray's check item and win_autostart both change the same
 * autostart setting, and each has to keep the tick in step with it. The hint tests work on a
 * temporary folder instead, because a marker file there decides whether a notification is due. The
 * last test covers quoting a program path for a desktop entry.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/integration_fakes.hpp"
#include "lib/launch_at_login.hpp"
#include "lib/tray_menu.hpp"

namespace qevo {
namespace {

// The app points at the two fakes and its callbacks capture this, so a test steers it by changing
// the fakes' fields and reads the result from shown and quits. GoogleTest builds a new fixture for
// each test, so both counts start at 0.
struct TrayFixture : ::testing::Test {
    fakes::FakeTray tray;
    fakes::FakeAutostart autostart;
    int shown = 0, quits = 0;
    TrayApp app{&tray, &autostart, "Qevo", nullptr, [this] { ++shown; }, [this] { ++quits; }};
};

TEST_F(TrayFixture, MenuHasTheFiveEntriesInOrder)
{
    // Must be set before build_tray: the check item's first tick is taken from the autostart state
    // during the build.
    autostart.on = true;
    ASSERT_EQ(build_tray(app), std::nullopt);
    using K = TrayEntryKind;
    EXPECT_EQ(tray.spec->menu, (std::vector<TrayEntry>{{"open", K::item, "打开 Qevo", false},
                                                       {"", K::separator, "", false},
                                                       {"autostart", K::check_item, "开机自启动", true},
                                                       {"", K::separator, "", false},
                                                       {"quit", K::item, "退出", false}}));
    EXPECT_EQ(tray.spec->id, "main");
    EXPECT_EQ(tray.tooltip, "Qevo");
}

TEST_F(TrayFixture, UnreadableAutostartStartsUnticked)
{
    // A failed read does not fail the build. The menu still appears, with the tick off.
    autostart.read_fails = true;
    ASSERT_EQ(build_tray(app), std::nullopt);
    EXPECT_FALSE(tray.checks.at("autostart"));

    fakes::FakeTray broken;
    broken.build_error = "no StatusNotifierWatcher";
    // Points the same app at a tray that cannot be built; the tray's error text comes back
    // unchanged as the return value.
    app.tray = &broken;
    EXPECT_EQ(build_tray(app), std::string("no StatusNotifierWatcher"));
}

TEST_F(TrayFixture, OnlyALeftClickOrDoubleClickShowsTheWindow)
{
    ASSERT_EQ(build_tray(app), std::nullopt);
    using E = TrayIconEvent;
    struct Case {
        E event;
        // A running total over all events so far, not the effect of this one event, so the order
        // of the cases matters.
        int shown_after;
    };
    // A left click arrives as down and then up, and only the up counts, otherwise one click would
    // open the window twice. The total goes 0, 1, then 2 with the double click, and stays 2 for
    // the other buttons and for pointer movement.
    const Case cases[] = {
        {{E::Kind::click, E::Button::left, E::State::down}, 0},
        {{E::Kind::click, E::Button::left, E::State::up}, 1},
        {{E::Kind::double_click, E::Button::left, E::State::up}, 2},
        {{E::Kind::click, E::Button::right, E::State::up}, 2},
        {{E::Kind::click, E::Button::middle, E::State::up}, 2},
        {{E::Kind::enter, E::Button::left, E::State::up}, 2},
        {{E::Kind::move, E::Button::left, E::State::up}, 2},
    };
    for (const auto& c : cases) {
        tray.spec->on_icon(c.event);
        EXPECT_EQ(shown, c.shown_after);
    }
}

TEST_F(TrayFixture, MenuItemsOpenToggleAndQuit)
{
    ASSERT_EQ(build_tray(app), std::nullopt);
    tray.spec->on_menu("open");
    EXPECT_EQ(shown, 1);
    // The toggle asks for the opposite of the state it reads: off becomes on here, and the next
    // call turns it off again, with the tick following both times.
    tray.spec->on_menu("autostart");
    EXPECT_TRUE(autostart.on);
    EXPECT_TRUE(tray.checks.at("autostart"));
    tray.spec->on_menu("autostart");
    EXPECT_FALSE(autostart.on);
    EXPECT_FALSE(tray.checks.at("autostart"));
    autostart.read_fails = true; // unreadable counts as off: the toggle turns it on
    tray.spec->on_menu("autostart");
    EXPECT_TRUE(autostart.on);
    EXPECT_TRUE(tray.checks.at("autostart")); // the requested value stands in for the read-back
    // An id that belongs to no entry is ignored; the final counts of 1 show that neither it nor
    // the toggles opened the window or quit.
    tray.spec->on_menu("nothing");
    tray.spec->on_menu("quit");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(shown, 1);
}

// The third argument selects the mode: nullopt only reads, while true or false requests a change.
// The result carries either enabled or an error text.
TEST(LaunchAtLogin, WinAutostartReadsOrSets)
{
    fakes::FakeTray tray;
    fakes::FakeAutostart autostart;
    // No menu is built in this test, so the tick is put in by hand.
    tray.checks["autostart"] = false;

    auto read = win_autostart(autostart, &tray, std::nullopt);
    EXPECT_EQ(read.enabled, false);
    EXPECT_EQ(autostart.changes, 0);

    autostart.on = true;
    auto again = win_autostart(autostart, &tray, true); // already on: enabled again
    EXPECT_EQ(again.enabled, true);
    // The count moves from 0 to 1 although autostart was already on, so a request is carried out
    // even when it changes nothing.
    EXPECT_EQ(autostart.changes, 1);
    EXPECT_TRUE(tray.checks.at("autostart"));

    autostart.change_fails = true;
    auto failed = win_autostart(autostart, &tray, false);
    EXPECT_EQ(failed.enabled, std::nullopt);
    EXPECT_EQ(failed.error, "autostart folder not writable");
    EXPECT_TRUE(tray.checks.at("autostart")); // keeps its tick

    autostart.read_fails = true;
    EXPECT_EQ(win_autostart(autostart, &tray, std::nullopt).error, "autostart entry unreadable");
    // The tray pointer may be null; the read error is the same without one.
    EXPECT_EQ(win_autostart(autostart, nullptr, std::nullopt).error, "autostart entry unreadable");
}

// The process id in the folder name keeps test processes running at the same time from seeing each
// other's markers. The folder is only named here, not created.
struct TrayHint : ::testing::Test {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qevo-hint-" + std::to_string(::getpid()));
    fakes::FakeNotifier notifier;
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Tests clear notifier.shown between calls, so this counts the hints of the latest call only.
    std::size_t hints() const { return notifier.shown.size(); }
};

TEST_F(TrayHint, ShownOnceThenAgainAfterTheMarkerGoes)
{
    // Neither this folder nor its parent exists yet. Reading the marker back below shows that
    // maybe_show_tray_hint creates them.
    auto data = dir / "com.quenmar.dovrask";
    maybe_show_tray_hint(data, notifier, "Qevo");
    ASSERT_EQ(hints(), 1u);
    const auto& hint = notifier.shown.begin()->second;
    EXPECT_EQ(hint.title, "Qevo仍在后台运行");
    EXPECT_EQ(hint.body, "新消息照常提醒。点任务栏右下角的托盘图标可重新打开，右键托盘图标可退出。");
    EXPECT_TRUE(hint.launch_arg.empty());
    std::ifstream marker(data / "tray-hint-shown");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "1");

    notifier.shown.clear();
    maybe_show_tray_hint(data, notifier, "Qevo");
    EXPECT_EQ(hints(), 0u);

    // The marker is the only memory of the hint having been shown, so deleting it makes the hint
    // due again.
    std::filesystem::remove(data / "tray-hint-shown");
    maybe_show_tray_hint(data, notifier, "Qevo");
    EXPECT_EQ(hints(), 1u);
}

TEST_F(TrayHint, WithoutATrayTheHintSaysTheProgramEndsAndNamesNoTray)
{
    auto data = dir / "com.quenmar.dovrask";
    maybe_show_tray_hint(data, notifier, "Qevo", CloseHint::quit);
    ASSERT_EQ(hints(), 1u);
    const auto& hint = notifier.shown.begin()->second;
    EXPECT_EQ(hint.title, "Qevo已退出");
    EXPECT_EQ(hint.body.find("托盘"), std::string::npos) << hint.body;
    // Each kind of hint has its own marker file, so showing one does not use up the other.
    EXPECT_TRUE(std::filesystem::exists(data / "quit-hint-shown"));
    EXPECT_FALSE(std::filesystem::exists(data / "tray-hint-shown"));
    notifier.shown.clear();
    maybe_show_tray_hint(data, notifier, "Qevo", CloseHint::quit);
    EXPECT_EQ(hints(), 0u);
    // The tray's own hint is still owed once a tray host is there.
    maybe_show_tray_hint(data, notifier, "Qevo");
    EXPECT_EQ(hints(), 1u);
}

TEST_F(TrayHint, RetriedAtEveryCloseWhenTheMarkerCannotBeWritten)
{
    // The parent has to exist because ofstream creates no folders. A plain file then takes the
    // data folder's name, so no marker can be created below it.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "com.quenmar.dovrask") << "a file in the way";
    for (int close = 0; close < 2; ++close) {
        notifier.shown.clear();
        maybe_show_tray_hint(dir / "com.quenmar.dovrask", notifier, "Qevo");
        EXPECT_EQ(hints(), 1u) << close;
    }
    notifier.shown.clear();
    // Having no data folder at all is treated differently from one that cannot be written: no hint
    // is shown.
    maybe_show_tray_hint(std::nullopt, notifier, "Qevo");
    EXPECT_EQ(hints(), 0u);
}

} // namespace
} // namespace qevo

namespace qevo {
namespace {

// Two escapes are applied in turn. Exec quoting puts a backslash before a quote, dollar sign,
// backtick or backslash, and the key file then doubles every backslash. One backslash in the path
// therefore becomes two and then four, and a quote ends up behind two. A percent sign is doubled
// because Exec would otherwise read it as a field code, while a space needs only the surrounding
// quotes.
TEST(LaunchAtLogin, ExecArgumentsSurviveQuotingAndKeyFileEscapes)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/qevo", R"("/usr/bin/qevo")"},
        {"/opt/my apps/qevo", R"("/opt/my apps/qevo")"},
        {"/opt/a\"b/$HOME/`x`", R"("/opt/a\\"b/\\$HOME/\\`x\\`")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%/qevo", R"("/opt/100%%/qevo")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;
}

} // namespace
} // namespace qevo
