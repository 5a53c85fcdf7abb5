#pragma once
// The desktop's default handler for an address, started through GIO, never through a shell.

#include "lib/url_opener.hpp"

namespace qevo::shell {

class GioUrlOpener final : public UrlOpener {
public:
    [[nodiscard]] std::optional<std::string> open(std::string_view url) override;
};

} // namespace qevo::shell
