#pragma once
// Hands an address to the desktop's default handler for its scheme.

#include <optional>
#include <string>
#include <string_view>

namespace qevo {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Answers the system's error text when no handler could be started. Never waits for it.
    [[nodiscard]] virtual std::optional<std::string> open(std::string_view url) = 0;
};

} // namespace qevo
