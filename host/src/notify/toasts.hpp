#pragma once
// The front end's notifications: one per id, replaced in place when the id comes again.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/notifier.hpp"

namespace qevo {

inline constexpr std::size_t notify_id_max_bytes = 512;
inline constexpr std::size_t notify_title_max_chars = 200;
inline constexpr std::size_t notify_body_max_chars = 500;
inline constexpr std::string_view notify_scheme = "dovrask-notify";

struct NotifyArgs { // NOLINT(bugprone-exception-escape): its implicit move is noexcept; clang-tidy 14 misreads json's
    std::string id;
    std::string title;
    std::string body;
    nlohmann::json payload; // null by default
    bool silent = false;
};

struct NotifyArgsDecoded {
    std::optional<NotifyArgs> args;
    std::string error; // names the field and the command
};

// From an object with the field names, or an array of the values in field order.
[[nodiscard]] NotifyArgsDecoded notify_args_from_json(const nlohmann::json& value, std::string_view command);

// FNV-1a 64 over the id's bytes, as 16 lower-case hex digits.
[[nodiscard]] std::string toast_tag(std::string_view id);

// Drops control characters except line feed.
[[nodiscard]] std::string strip_controls(std::string_view text);
// strip_controls, then the five markup characters as entities.
[[nodiscard]] std::string xml_escape(std::string_view text);
// The first n Unicode scalar values.
[[nodiscard]] std::string first_chars(std::string_view text, std::size_t n);

// "dovrask-notify:" and the compact JSON of the payload as lower-case hex of its bytes.
[[nodiscard]] std::string click_launch_arg(const nlohmann::json& payload);

inline constexpr std::string_view bad_id_text = "bad id";

// Nothing, or the error text.
[[nodiscard]] std::optional<std::string> notify_show(Notifier& notifier, const NotifyArgs& args);
void notify_clear(Notifier& notifier, std::string_view id);
// Desktop notifications need no permission here.
[[nodiscard]] inline std::string_view notify_permission(bool /*request*/) { return "granted"; }

} // namespace qevo
