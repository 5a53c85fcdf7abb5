/*
 * Maps command names to handlers and turns the outcome of each, a throw included, into one Reply.
 * Handlers read their arguments through the decode_* helpers, which throw ArgumentError on a
 * missing or mistyped key; run_handler catches that and makes its text the reply.
 * CommandTable::invoke finds the handler and either runs it inline or gives it to the pool, and
 * the reply goes to `respond` on both paths.
 */
#include "commands.hpp"

#include <limits>

#include "task_pool.hpp"

namespace qevo {

namespace {

// Null means the key is absent, or that `args` is no object at all; a key holding JSON null still
// gives a pointer. The pointer leads into `args` and must not outlive it.
const Json* find_key(const Json& args, std::string_view key)
{
    if (!args.is_object())
        return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

[[noreturn]] void missing(std::string_view key, std::string_view command)
{
    throw ArgumentError("missing required key `" + std::string(key) + "` for command `" + std::string(command) + "`");
}

[[noreturn]] void mistyped(std::string_view key, std::string_view command, std::string_view expected)
{
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + std::string(command)
                        + "`: expected " + std::string(expected));
}

// Only absence fails here: {"key": null} passes, and the typed decoders then report it as
// mistyped, not missing.
const Json& require(const Json& args, std::string_view key, std::string_view command)
{
    const Json* value = find_key(args, key);
    if (!value)
        missing(key, command);
    return *value;
}

} // namespace

std::string decode_text(const Json& args, std::string_view key, std::string_view command)
{
    const Json& value = require(args, key, command);
    if (!value.is_string())
        mistyped(key, command, "a string");
    return value.get<std::string>();
}

bool decode_bool(const Json& args, std::string_view key, std::string_view command)
{
    const Json& value = require(args, key, command);
    if (!value.is_boolean())
        mistyped(key, command, "a boolean");
    return value.get<bool>();
}

std::uint32_t decode_u32(const Json& args, std::string_view key, std::string_view command)
{
    // The range is checked on 64 bits before the cast: 4294967295 passes, while 4294967296 is
    // refused instead of wrapping to 0. A Json built in C++ from a plain int is stored as signed,
    // so it is refused even when positive.
    const Json& value = require(args, key, command);
    // Fractions arrive as floats and negative numbers as signed integers; neither is a count.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        mistyped(key, command, "an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// Answers a reference into `args`, not a copy; notify_show copies it into its result.
const Json& decode_object(const Json& args, std::string_view key, std::string_view command)
{
    const Json& value = require(args, key, command);
    if (!value.is_object())
        mistyped(key, command, "an object");
    return value;
}

std::optional<bool> decode_optional_bool(const Json& args, std::string_view key, std::string_view command)
{
    const Json* value = find_key(args, key);
    if (!value || value->is_null())
        return std::nullopt;
    // Only absence and null are lenient; a value such as "true" or 1 still throws.
    if (!value->is_boolean())
        mistyped(key, command, "a boolean or null");
    return value->get<bool>();
}

namespace command_args {

SecretKey secret_get(const Json& args) { return {decode_text(args, "key", "secret_get")}; }

SecretSet secret_set(const Json& args)
{
    // Decoded in its own statement first, so when both keys are missing the error names `key`.
    auto key = decode_text(args, "key", "secret_set");
    return {std::move(key), decode_text(args, "value", "secret_set")};
}

SecretKey secret_delete(const Json& args) { return {decode_text(args, "key", "secret_delete")}; }

NotifyPermission notify_permission(const Json& args)
{
    return {decode_bool(args, "request", "notify_permission")};
}

// The key is itself called "args", so the notification's fields sit one level down: {"args":
// {...}}.
NotifyShow notify_show(const Json& args) { return {decode_object(args, "args", "notify_show")}; }

NotifyClear notify_clear(const Json& args) { return {decode_text(args, "id", "notify_clear")}; }

OpenExternal open_external(const Json& args) { return {decode_text(args, "url", "open_external")}; }

WinAutostart win_autostart(const Json& args) { return {decode_optional_bool(args, "enabled", "win_autostart")}; }

WinSetUnread win_set_unread(const Json& args) { return {decode_u32(args, "count", "win_set_unread")}; }

} // namespace command_args

// An empty handler ends as an error reply too, since calling an empty std::function throws
// std::bad_function_call.
Reply run_handler(const CommandHandler& handler, const Json& args)
{
    try {
        return handler(args);
    } catch (const ArgumentError& e) {
        return Reply::error(e.what());
    } catch (const std::exception& e) {
        // A failing command must reject its call, never take the host down.
        return Reply::error(e.what());
    } catch (...) {
        // What was thrown is no std::exception and carries no text to pass on, hence the fixed
        // one.
        return Reply::error("command failed");
    }
}

void CommandTable::add(std::string name, RunsOn runs_on, CommandHandler handler)
{
    // A plain insert would keep the old handler when the name is already taken.
    m_entries.insert_or_assign(std::move(name), Entry{runs_on, std::move(handler)});
}

bool CommandTable::contains(std::string_view name) const { return m_entries.find(name) != m_entries.end(); }

bool CommandTable::invoke(std::string_view name, const Json& args, Respond respond) const
{
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return false;
    // This reference serves the inline path only; the task takes copies of the handler and `args`,
    // because it may run after this call has returned.
    const Entry& entry = it->second;
    if (entry.runs_on == RunsOn::ui_thread || !m_pool) {
        respond(run_handler(entry.handler, args));
        return true;
    }
    // Task commands decode inside the task, so the dispatcher returns at once.
    m_pool->run([handler = entry.handler, args] { return run_handler(handler, args); }, std::move(respond));
    return true;
}

void add_bridge_commands(CommandTable& table, SaveWindowState save_window_state)
{
    // Answering true makes the page use the host's own toasts.
    table.add("notify_supported", RunsOn::ui_thread, [](const Json&) { return Reply::ok(true); });
    // The lambda owns `save`, which so lives as long as the table's entry. Any text that comes
    // back counts as failure, even an empty one.
    table.add("save_window_state", RunsOn::ui_thread, [save = std::move(save_window_state)](const Json&) {
        if (auto error = save())
            return Reply::error(*error);
        return Reply::ok();
    });
}

} // namespace qevo
