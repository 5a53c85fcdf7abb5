/*
 * Turns a front-end command into a desktop notification. The JSON arguments are decoded into a
 * NotifyArgs, which notify_show checks, shortens, strips of control characters and hands to the
 * notifier as a Toast. The id survives only as a hashed tag, and showing and clearing must derive
 * it the same way to reach the same notification. The payload travels as hex in the launch
 * argument, which parse_click_arg decodes after a click.
 */
#include "notify/toasts.hpp"

#include <cstdint>

#include "secure/utf8.hpp"

namespace qevo {
namespace {

// Tab and carriage return go as well. A stray byte from 0x80 to 0x9F, which next_code_point
// returns as its own value, falls into the second range and is dropped.
bool is_removed_control(char32_t c) { return (c < 0x20 && c != '\n') || (c >= 0x7F && c <= 0x9F); }

// A broken sequence counts as one character per byte, so nothing is lost or overread.
char32_t next_code_point(std::string_view s, std::size_t& i)
{
    if (auto cp = next_utf8(s, i))
        return *cp;
    return static_cast<unsigned char>(s[i++]);
}

std::string field_error(std::string_view command, std::string_view detail)
{
    return "invalid args `args` for command `" + std::string(command) + "`: " + std::string(detail);
}

} // namespace

NotifyArgsDecoded notify_args_from_json(const nlohmann::json& value, std::string_view command)
{
    // The order matters: an array's values are matched to these names by position, and the indexes
    // below rely on it.
    static constexpr const char* names[] = {"id", "title", "body", "payload", "silent"};
    const nlohmann::json* fields[5] = {};
    if (value.is_object()) {
        for (int i = 0; i < 5; ++i)
            if (auto it = value.find(names[i]); it != value.end())
                fields[i] = &*it;
    } else if (value.is_array()) {
        if (value.size() < 3 || value.size() > 5)
            return {std::nullopt, field_error(command, "expected an array of 3 to 5 values")};
        for (std::size_t i = 0; i < value.size(); ++i)
            fields[i] = &value[i];
    } else {
        return {std::nullopt, field_error(command, "expected an object or an array")};
    }
    NotifyArgs args;
    std::string* texts[] = {&args.id, &args.title, &args.body};
    for (int i = 0; i < 3; ++i) {
        if (!fields[i])
            return {std::nullopt, field_error(command, std::string("missing field `") + names[i] + "`")};
        if (!fields[i]->is_string())
            return {std::nullopt, field_error(command, std::string("field `") + names[i] + "` must be a string")};
        *texts[i] = fields[i]->get<std::string>();
    }
    // An absent payload stays null. For `silent`, absent and null both mean false.
    if (fields[3])
        args.payload = *fields[3];
    if (fields[4] && !fields[4]->is_null()) {
        if (!fields[4]->is_boolean())
            return {std::nullopt, field_error(command, "field `silent` must be a boolean")};
        args.silent = fields[4]->get<bool>();
    }
    return {std::move(args), {}};
}

std::string toast_tag(std::string_view id)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : id) {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would flip the upper
        // bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Fills from the right, lowest four bits first, so leading zeros stay and the tag has a fixed
    // width. An empty id gives "cbf29ce484222325".
    for (int i = 15; i >= 0; --i, hash >>= 4)
        out[i] = digits[hash & 15];
    return out;
}

std::string strip_controls(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        // Copies the original bytes of the character, not a re-encoding, so broken bytes that are
        // kept stay as they were.
        if (!is_removed_control(next_code_point(text, i)))
            out.append(text.substr(start, i - start));
    }
    return out;
}

std::string xml_escape(std::string_view text)
{
    std::string out;
    // Going byte by byte is enough: the five characters are ASCII and never occur inside a
    // multi-byte UTF-8 sequence.
    for (char c : strip_controls(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string first_chars(std::string_view text, std::size_t n)
{
    // Stops on a character boundary, so a multi-byte character is never cut in half.
    std::size_t i = 0;
    for (std::size_t count = 0; count < n && i < text.size(); ++count)
        (void)next_code_point(text, i);
    return std::string(text.substr(0, i));
}

std::string click_launch_arg(const nlohmann::json& payload)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(notify_scheme);
    out += ':';
    // Invalid UTF-8 inside a string becomes the replacement character; with the default handler,
    // dump would throw. A null payload is sent as "6e756c6c", which parse_click_arg rejects
    // because it is not an object.
    for (unsigned char c : payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> notify_show(Notifier& notifier, const NotifyArgs& args)
{
    // The limit counts bytes, whereas title and body are limited in characters.
    if (args.id.empty() || args.id.size() > notify_id_max_bytes)
        return std::string(bad_id_text);
    Toast toast;
    toast.tag = toast_tag(args.id);
    // Cut first, then stripped: removed characters count toward the limit, so 200 characters with
    // 5 controls among them leave 195.
    toast.title = strip_controls(first_chars(args.title, notify_title_max_chars));
    toast.body = strip_controls(first_chars(args.body, notify_body_max_chars));
    toast.launch_arg = click_launch_arg(args.payload);
    toast.silent = args.silent;
    return notifier.show(toast);
}

void notify_clear(Notifier& notifier, std::string_view id) { notifier.close(toast_tag(id)); }

} // namespace qevo
