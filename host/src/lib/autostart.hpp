#pragma once
// The per-user login entry that starts the program with "--autostart".

#include <optional>
#include <string>

namespace qevo {

// Either a state or the entry's error text.
struct AutostartState {
    std::optional<bool> enabled;
    std::string error;

    [[nodiscard]] bool ok() const { return enabled.has_value(); }
};

class Autostart {
public:
    virtual ~Autostart() = default;
    [[nodiscard]] virtual AutostartState is_enabled() = 0;
    // Both answer the error text, or nothing on success.
    [[nodiscard]] virtual std::optional<std::string> enable() = 0;
    [[nodiscard]] virtual std::optional<std::string> disable() = 0;
};

} // namespace qevo
