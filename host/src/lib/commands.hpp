#pragma once
// The host command table: exact names mapped to handlers that take the decoded JSON
// arguments and answer a JSON value or an error text.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace qevo {

using Json = nlohmann::json;

class TaskPool;

// The answer of one call: a JSON value, or an error text the page receives as the rejection.
class Reply {
public:
    [[nodiscard]] static Reply ok(Json value = nullptr) { return Reply(std::move(value), {}, true); }
    [[nodiscard]] static Reply error(std::string text) { return Reply(nullptr, std::move(text), false); }

    [[nodiscard]] bool is_ok() const { return m_ok; }
    [[nodiscard]] const Json& value() const { return m_value; }
    [[nodiscard]] const std::string& error_text() const { return m_error; }
    bool operator==(const Reply&) const = default;

private:
    Reply(Json value, std::string error, bool ok) : m_value(std::move(value)), m_error(std::move(error)), m_ok(ok) {}
    Json m_value;
    std::string m_error;
    bool m_ok;
};

using Respond = std::function<void(Reply)>;

// Thrown by the decode_* helpers; the table turns it into the call's error text.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Typed argument decoding. Each throws ArgumentError naming the key and the command.
[[nodiscard]] std::string decode_text(const Json& args, std::string_view key, std::string_view command);
[[nodiscard]] bool decode_bool(const Json& args, std::string_view key, std::string_view command);
[[nodiscard]] std::uint32_t decode_u32(const Json& args, std::string_view key, std::string_view command);
[[nodiscard]] const Json& decode_object(const Json& args, std::string_view key, std::string_view command);
// Missing and null both mean "no value given".
[[nodiscard]] std::optional<bool> decode_optional_bool(const Json& args, std::string_view key, std::string_view command);

// The arguments of every host command, decoded in the order of their keys.
namespace command_args {
struct SecretKey { std::string key; };            // secret_get, secret_delete
struct SecretSet { std::string key; std::string value; };
struct NotifyPermission { bool request = false; };
struct NotifyShow { Json args; };                 // the notification's own fields are checked by its handler
struct NotifyClear { std::string id; };
struct OpenExternal { std::string url; };
struct WinAutostart { std::optional<bool> enabled; };
struct WinSetUnread { std::uint32_t count = 0; };

[[nodiscard]] SecretKey secret_get(const Json& args);
[[nodiscard]] SecretSet secret_set(const Json& args);
[[nodiscard]] SecretKey secret_delete(const Json& args);
[[nodiscard]] NotifyPermission notify_permission(const Json& args);
[[nodiscard]] NotifyShow notify_show(const Json& args);
[[nodiscard]] NotifyClear notify_clear(const Json& args);
[[nodiscard]] OpenExternal open_external(const Json& args);
[[nodiscard]] WinAutostart win_autostart(const Json& args);
[[nodiscard]] WinSetUnread win_set_unread(const Json& args);
// notify_supported, notify_take_click and save_window_state read no key.
} // namespace command_args

enum class RunsOn { ui_thread, task };

using CommandHandler = std::function<Reply(const Json& args)>;

class CommandTable {
public:
    // Without a pool, task commands run inline (tests that need no threads).
    explicit CommandTable(TaskPool* pool = nullptr) : m_pool(pool) {}

    // Adds or replaces the command `name`. Task handlers run on the worker pool and may block.
    void add(std::string name, RunsOn runs_on, CommandHandler handler);
    [[nodiscard]] bool contains(std::string_view name) const;

    // `invoke_handler`: false when the name is not in the table (exact, case-sensitive), and then
    // `respond` is never called. Otherwise `respond` is called exactly once, on the UI thread:
    // before this returns for UI-thread commands, later for task commands.
    [[nodiscard]] bool invoke(std::string_view name, const Json& args, Respond respond) const;

private:
    struct Entry {
        RunsOn runs_on;
        CommandHandler handler;
    };
    TaskPool* m_pool;
    std::map<std::string, Entry, std::less<>> m_entries;
};

// Runs a handler and turns decoding failures and escaped exceptions into error replies.
[[nodiscard]] Reply run_handler(const CommandHandler& handler, const Json& args);

// The window-state plugin's save: nothing on success, else its error text.
using SaveWindowState = std::function<std::optional<std::string>()>;

// The commands this module answers itself: notify_supported and save_window_state.
void add_bridge_commands(CommandTable& table, SaveWindowState save_window_state);

} // namespace qevo
