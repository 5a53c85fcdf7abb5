/*
 * Each class keeps what the code under test hands to the desktop in public fields, which a test
 * sets up beforehand and reads afterwards. Where a fake has an error field or a failure flag,
 * setting it makes the matching calls report that failure and leave the held state as it was. The
 * fakes share nothing with one another, so a test can combine them freely.
 */
#pragma once
// In-memory stand-ins for the desktop behind the integration interfaces.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/autostart.hpp"
#include "lib/credential_store.hpp"
#include "lib/notifier.hpp"
#include "lib/scheme_registrar.hpp"
#include "lib/tray.hpp"
#include "lib/unread_badge.hpp"
#include "lib/url_opener.hpp"

namespace qevo::fakes {

// The service name passed to each call is ignored, so two services using the same entry name would
// share one entry.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::map<std::string, std::string> entries; // entry name -> bytes (one service)
    std::vector<std::string> touched;           // every access, "get:name", "set:name", "remove:name"
    // At -1 there is no limit. At 2, two sets succeed and count it down to 0, and the third fails,
    // as does each later one until the test changes the field.
    int fail_set_after = -1;                    // sets that succeed before every further set fails
    bool unavailable = false;

    StoreBytes get(std::string_view, std::string_view name) override
    {
        // Noted before the failure check, so a refused access shows up in touched as well.
        touched.push_back("get:" + std::string(name));
        if (unavailable)
            return {failure(), {}};
        auto it = entries.find(std::string(name));
        // A missing entry is told apart from an unavailable store: not_found here, failed there.
        if (it == entries.end())
            return {{StoreStatus::Code::not_found, "no such secret"}, {}};
        return {{}, it->second};
    }
    StoreStatus set(std::string_view, std::string_view name, std::string_view bytes) override
    {
        touched.push_back("set:" + std::string(name));
        if (unavailable || fail_set_after == 0)
            return failure();
        if (fail_set_after > 0)
            --fail_set_after;
        entries[std::string(name)] = std::string(bytes);
        return {};
    }
    StoreStatus remove(std::string_view, std::string_view name) override
    {
        touched.push_back("remove:" + std::string(name));
        if (unavailable)
            return failure();
        // erase returns how many entries it removed, so 0 means the name was not there and becomes
        // not_found.
        return entries.erase(std::string(name)) ? StoreStatus{} : StoreStatus{StoreStatus::Code::not_found, "no such secret"};
    }

private:
    static StoreStatus failure() { return {StoreStatus::Code::failed, "secret service unavailable"}; }
};

class FakeAutostart final : public Autostart {
public:
    bool on = false;
    bool read_fails = false;
    bool change_fails = false;
    // Counts the changes that succeeded, including one that sets the value already held.
    int changes = 0;

    AutostartState is_enabled() override
    {
        // An unreadable entry gives no value at all, so the caller can tell it from a plain "off".
        if (read_fails)
            return {std::nullopt, "autostart entry unreadable"};
        return {on, {}};
    }
    std::optional<std::string> enable() override { return change(true); }
    std::optional<std::string> disable() override { return change(false); }

private:
    std::optional<std::string> change(bool value)
    {
        if (change_fails)
            return "autostart folder not writable";
        ++changes;
        on = value;
        return std::nullopt;
    }
};

class FakeUrlOpener final : public UrlOpener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> error;

    std::optional<std::string> open(std::string_view url) override
    {
        // A URL that failed to open is not added to opened.
        if (error)
            return error;
        opened.emplace_back(url);
        return std::nullopt;
    }
};

class FakeSchemeRegistrar final : public SchemeRegistrar {
public:
    std::vector<std::pair<std::string, std::string>> registered;
    void register_scheme(std::string_view scheme, std::string_view exe) override
    {
        registered.emplace_back(scheme, exe);
    }
};

class FakeNotifier final : public Notifier {
public:
    std::map<std::string, Toast> shown; // by tag: a second show replaces the first
    std::vector<std::string> closed;
    std::optional<std::string> error;

    std::optional<std::string> show(const Toast& toast) override
    {
        if (error)
            return error;
        shown[toast.tag] = toast;
        return std::nullopt;
    }
    void close(std::string_view tag) override
    {
        closed.emplace_back(tag);
        // Closing a tag that is not shown is still noted in closed, and the erase then does
        // nothing.
        shown.erase(std::string(tag));
    }
};

class FakeTray final : public Tray {
public:
    std::optional<TraySpec> spec;
    std::optional<RgbaImage> icon;
    std::string tooltip;
    std::map<std::string, bool> checks;
    std::optional<std::string> build_error;

    std::optional<std::string> build(TraySpec s) override
    {
        // A failed build leaves the spec, icon, tooltip and checks of an earlier build in place.
        if (build_error)
            return build_error;
        // The icon, tooltip and check marks are copied out before s is moved into spec below;
        // afterwards s could no longer be relied on.
        icon = s.icon;
        tooltip = s.tooltip;
        for (const auto& e : s.menu)
            if (e.kind == TrayEntryKind::check_item)
                checks[e.id] = e.checked;
        spec = std::move(s);
        return std::nullopt;
    }
    // Null takes the icon away. Otherwise the image is copied, so the caller's own may change or
    // go afterwards.
    void set_icon(const RgbaImage* image) override { icon = image ? std::optional(*image) : std::nullopt; }
    void set_tooltip(std::string_view text) override { tooltip = text; }
    // An id that the menu never had is simply added to checks.
    void set_checked(std::string_view id, bool checked) override { checks[std::string(id)] = checked; }
    bool has_host() override { return host; }
    bool host = true;
};

class FakeBadgeWindow final : public BadgeWindow {
public:
    std::optional<RgbaImage> overlay;
    // Empty stands for a focus state that cannot be told, which differs from a known false.
    std::optional<bool> focused = false;
    int attention_requests = 0;

    void set_overlay_icon(const RgbaImage* image) override { overlay = image ? std::optional(*image) : std::nullopt; }
    std::optional<bool> is_focused() override { return focused; }
    void request_attention() override { ++attention_requests; }
};

} // namespace qevo::fakes
