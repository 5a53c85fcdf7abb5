// Argument decoding, the command table and the routing of bridge calls.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/commands.hpp"
#include "lib/plugins.hpp"
#include "lib/task_pool.hpp"
#include "permissions.hpp"

using namespace qevo;

namespace {

struct DecodeCase {
    const char* args;
    bool ok;
};

// Invokes a command that answers before invoke returns. The responder writes to a local by
// reference, so a command answering later, such as one run on a task, must not go through here.
Reply call(const CommandTable& table, std::string_view name, const Json& args)
{
    std::optional<Reply> reply;
    EXPECT_TRUE(table.invoke(name, args, [&](Reply r) { reply = std::move(r); }));
    return reply.value_or(Reply::error("no reply"));
}

} // namespace

TEST(CommandArgs, CountIsAnUnsigned32BitInteger)
{
    // 4294967295 is the largest 32-bit value; 4294967296 would wrap to 0 if it were narrowed
    // without a check. Fractions and numeric text are refused rather than converted.
    const DecodeCase cases[] = {
        {R"({"count": 0})", true},          {R"({"count": 7})", true},
        {R"({"count": 4294967295})", true}, {R"({"count": 4294967296})", false},
        {R"({"count": -1})", false},        {R"({"count": 1.5})", false},
        {R"({"count": "3"})", false},       {R"({"count": null})", false},
        {R"({})", false},                   {R"([1])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        if (c.ok) {
            EXPECT_NO_THROW((void)command_args::win_set_unread(Json::parse(c.args)));
        } else {
            // The exception is caught by hand because its text is checked: it must name both the
            // key and the command, even when the arguments are not an object at all.
            try {
                (void)command_args::win_set_unread(Json::parse(c.args));
                ADD_FAILURE() << "accepted";
            } catch (const ArgumentError& e) {
                std::string text = e.what();
                EXPECT_NE(text.find("count"), std::string::npos) << text;
                EXPECT_NE(text.find("win_set_unread"), std::string::npos) << text;
            }
        }
    }
}

TEST(CommandArgs, EnabledMayBeAbsentOrNull)
{
    // Absent and null both decode to nullopt, which stays distinct from an explicit false.
    EXPECT_EQ(command_args::win_autostart(Json::parse("{}")).enabled, std::nullopt);
    EXPECT_EQ(command_args::win_autostart(Json::parse(R"({"enabled": null})")).enabled, std::nullopt);
    EXPECT_EQ(command_args::win_autostart(Json::parse(R"({"enabled": false})")).enabled, false);
    // A number is not taken for a boolean.
    EXPECT_THROW((void)command_args::win_autostart(Json::parse(R"({"enabled": 1})")), ArgumentError);
}

TEST(CommandArgs, EveryCommandNamesItsFirstBadKey)
{
    struct Case {
        // The decoders return different types, so each is wrapped in a function that discards its
        // result.
        std::function<void(const Json&)> decode;
        const char* args;
        const char* key;
        const char* command;
    };
    // The secret_set row has a valid key and no value, so the error must name value, the first key
    // that is wrong.
    const Case cases[] = {
        {[](const Json& a) { (void)command_args::secret_get(a); }, R"({"key": 5})", "key", "secret_get"},
        {[](const Json& a) { (void)command_args::secret_set(a); }, R"({"key": "k"})", "value", "secret_set"},
        {[](const Json& a) { (void)command_args::secret_delete(a); }, "{}", "key", "secret_delete"},
        {[](const Json& a) { (void)command_args::notify_permission(a); }, R"({"request": "yes"})", "request",
         "notify_permission"},
        {[](const Json& a) { (void)command_args::notify_show(a); }, R"({"args": "x"})", "args", "notify_show"},
        {[](const Json& a) { (void)command_args::notify_clear(a); }, "{}", "id", "notify_clear"},
        {[](const Json& a) { (void)command_args::open_external(a); }, R"({"url": null})", "url", "open_external"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        try {
            c.decode(Json::parse(c.args));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentError& e) {
            std::string text = e.what();
            // The backquotes are part of the match, so a short key such as id can't be found by
            // chance inside another word.
            EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << text;
            EXPECT_NE(text.find(c.command), std::string::npos) << text;
        }
    }
    // Keys a command does not name are ignored.
    EXPECT_EQ(command_args::secret_set(Json::parse(R"({"key": "k", "value": "v", "extra": 1})")).value, "v");
}

TEST(CommandTable, ExactNamesOnlyAndDecodingRejectsBeforeTheCommandRuns)
{
    CommandTable table;
    int runs = 0;
    // The counter goes up only after decoding has succeeded, so it shows whether bad arguments got
    // past the decoder.
    table.add("win_set_unread", RunsOn::ui_thread, [&](const Json& args) {
        (void)command_args::win_set_unread(args);
        ++runs;
        return Reply::ok();
    });
    // An unknown name makes invoke return false without touching the responder, which leaves the
    // caller free to answer.
    EXPECT_FALSE(table.invoke("WIN_SET_UNREAD", Json::object(), [](Reply) { ADD_FAILURE() << "answered"; }));
    EXPECT_FALSE(table.invoke("win_set_unread ", Json::object(), [](Reply) { ADD_FAILURE() << "answered"; }));
    // The decoder's exception must come back as an error reply and not escape from invoke.
    EXPECT_FALSE(call(table, "win_set_unread", Json::parse(R"({"count": -1})")).is_ok());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(call(table, "win_set_unread", Json::parse(R"({"count": 3})")), Reply::ok());
    EXPECT_EQ(runs, 1);
}

TEST(CommandTable, BridgeCommandsAnswerThemselves)
{
    CommandTable table;
    std::optional<std::string> save_error;
    int saves = 0;
    // The callback returns an error text, or nullopt for success. It reads save_error by
    // reference, so setting that variable later changes the third answer.
    add_bridge_commands(table, [&] {
        ++saves;
        return save_error;
    });
    EXPECT_EQ(call(table, "notify_supported", Json::parse(R"({"anything": [1, 2]})")), Reply::ok(true));
    EXPECT_EQ(call(table, "save_window_state", Json::object()), Reply::ok());
    EXPECT_EQ(call(table, "save_window_state", Json::object()), Reply::ok());
    save_error = "disk full";
    EXPECT_EQ(call(table, "save_window_state", Json::object()), Reply::error("disk full"));
    EXPECT_EQ(saves, 3);
}

TEST(CommandTable, TaskCommandsAnswerOnTheUiThreadAndFailuresBecomeTheirText)
{
    // The "UI thread" here is the test thread, draining what the pool posts back.
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> ui_queue;
    // The pool calls this function from its workers, hence the lock. The pool is declared after
    // the mutex, condition and queue, so it is destroyed first and its workers are joined while
    // those still exist.
    TaskPool pool(2, [&](std::function<void()> work) {
        std::lock_guard lock(mutex);
        ui_queue.push_back(std::move(work));
        posted.notify_one();
    });
    CommandTable table(&pool);
    // One command covers three outcomes: a value, a thrown runtime_error, and an argument error
    // from decode_text when key is a number.
    table.add("slow", RunsOn::task, [](const Json& args) {
        if (args.value("fail", false))
            throw std::runtime_error("worker failed");
        return Reply::ok(decode_text(args, "key", "slow"));
    });
    std::vector<Reply> replies;
    const auto ui_thread = std::this_thread::get_id();
    auto respond = [&](Reply r) {
        // Replies are only ever touched on this thread, which is why the vector needs no lock.
        EXPECT_EQ(std::this_thread::get_id(), ui_thread);
        replies.push_back(std::move(r));
    };
    ASSERT_TRUE(table.invoke("slow", Json::parse(R"({"key": "a"})"), respond));
    ASSERT_TRUE(table.invoke("slow", Json::parse(R"({"fail": true})"), respond));
    ASSERT_TRUE(table.invoke("slow", Json::parse(R"({"key": 1})"), respond));
    while (replies.size() < 3) {
        std::unique_lock lock(mutex);
        // The predicate covers work posted before the wait began as well as spurious wake-ups.
        posted.wait(lock, [&] { return !ui_queue.empty(); });
        auto work = std::move(ui_queue.front());
        ui_queue.pop_front();
        // Unlocked before the work runs, so workers can go on posting while a reply is handled.
        lock.unlock();
        work();
    }
    std::vector<std::string> texts;
    for (const auto& r : replies)
        texts.push_back(r.is_ok() ? r.value().dump() : r.error_text());
    // Two workers may finish in either order, so the texts are sorted first. The quoted value
    // comes first because a quotation mark sorts before letters.
    std::ranges::sort(texts);
    EXPECT_EQ(texts[0], "\"a\"");
    EXPECT_NE(texts[1].find("`key`"), std::string::npos);
    EXPECT_EQ(texts[2], "worker failed");
}

// dispatch_call has to answer every row before it returns, refusals included. The shell's own
// commands need no grant, but like plugin commands they need a frame that has the bridge.
TEST(DispatchCall, PluginCommandsNeedAGrantForTheMainWindowsOwnOrigin)
{
    CommandTable commands;
    add_bridge_commands(commands, [] { return std::nullopt; });
    PluginRegistry plugins;
    int plugin_runs = 0;
    // Both plugins are registered, so the refusal of autostart.enable can only come from the
    // missing grant.
    for (const char* name : {"event.listen", "autostart.enable"})
        plugins.add(name, [&](const Json&, Respond respond) {
            ++plugin_runs;
            respond(Reply::ok());
        });
    PluginPermission granted = [](const CallOrigin& o, std::string_view command) {
        return plugin_command_granted(o.window_label, o.origin, command);
    };
    struct Case {
        CallOrigin origin;
        const char* name;
        bool ok;
    };
    const CallOrigin main{"main", "dovrask://localhost", true};
    // A grant and a registration are both needed: updater.check has the first without the second
    // and still fails.
    const Case cases[] = {
        {main, "event.listen", true},
        {main, "notify_supported", true},
        {main, "autostart.enable", false},                                   // registered, never granted
        {main, "updater.download_and_install", false},                       // not granted
        {main, "updater.check", false},                                      // granted, not registered yet
        {main, "no_such_command", false},                                    // the shell's not-found
        {{"main", "https://evil.example", true}, "event.listen", false},     // another origin
        {{"other", "dovrask://localhost", true}, "event.listen", false},     // another window
        {{"main", "dovrask://localhost", false}, "notify_supported", false}, // a frame without the bridge
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.origin.origin);
        std::optional<Reply> reply;
        dispatch_call(commands, plugins, granted, c.origin, c.name, Json::object(), [&](Reply r) { reply = r; });
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->is_ok(), c.ok) << reply->error_text();
    }
    // Of all the rows only event.listen from the main window may reach a plugin; a refused call
    // must not run it first.
    EXPECT_EQ(plugin_runs, 1);
}

TEST(Permissions, ExactlyTheThirteenGrants)
{
    // The count is pinned so that adding a grant also means changing this test.
    EXPECT_EQ(main_window_grants.size(), 13u);
    for (auto command : main_window_grants)
        EXPECT_TRUE(plugin_command_granted("main", "dovrask://localhost", command)) << command;
    for (auto command : {"window.close", "process.exit", "event.emit", "updater.download_and_install",
                         "window_state.save_window_state", "autostart.enable", "Event.listen"})
        EXPECT_FALSE(plugin_command_granted("main", "dovrask://localhost", command)) << command;
    // The origin must match as a whole; a longer one that merely starts the same is refused.
    EXPECT_FALSE(plugin_command_granted("main", "dovrask://localhost.evil", "event.listen"));
}

TEST(TaskPool, StoppingAtExitFinishesQueuedWorkThenTakesNoMore)
{
    std::atomic<int> posted = 0;
    std::atomic<bool> release = false;
    std::vector<std::string> done;
    std::mutex done_lock;
    // A single worker keeps "queued" waiting behind "running". Posted replies are counted and
    // never run.
    TaskPool pool(1, [&](std::function<void()>) { ++posted; });
    auto job = [&](std::string name) {
        pool.run(
            [&, name] {
                // Each job holds its worker until release is set, so the stop begins while one job
                // runs and another waits.
                while (!release)
                    std::this_thread::yield();
                std::lock_guard lock(done_lock);
                done.push_back(name);
                return Reply::ok();
            },
            [](Reply) {});
    };
    job("running");
    job("queued");
    EXPECT_FALSE(pool.stopping());
    // stop_and_join blocks until the queued work is done, so it needs a thread of its own while
    // this one still has to release the jobs.
    std::thread stopper([&] { pool.stop_and_join(); });
    // Waiting for the flag makes sure "too late" is offered after the stop began. Releasing the
    // jobs before that point would make the order a race.
    while (!pool.stopping())
        std::this_thread::yield();
    job("too late");
    release = true;
    stopper.join();
    EXPECT_EQ(done, (std::vector<std::string>{"running", "queued"}));
    // One reply for each finished job, and none for the job that was turned away.
    EXPECT_EQ(posted, 2);
    // A second stop must return normally, since the destructor repeats it after an explicit one.
    pool.stop_and_join(); // again, as the destructor does
}
