#pragma once
// Launch at login through an XDG autostart entry that starts the executable with "--autostart".

#include <string>

#include "lib/autostart.hpp"

namespace qevo::shell {

class XdgAutostart final : public Autostart {
public:
    // entry_path empty: $XDG_CONFIG_HOME/autostart/com.quenmar.dovrask.desktop
    XdgAutostart(std::string exe_path, std::string product, std::string entry_path = {});

    [[nodiscard]] AutostartState is_enabled() override;
    [[nodiscard]] std::optional<std::string> enable() override;
    [[nodiscard]] std::optional<std::string> disable() override;

    [[nodiscard]] const std::string& entry_path() const { return m_entry_path; }

private:
    std::string m_exe_path;
    std::string m_product;
    std::string m_entry_path;
};

// Writes a file through a temporary beside it, so a reader never sees half of it.
[[nodiscard]] std::optional<std::string> write_file_atomically(const std::string& path, const std::string& text);

} // namespace qevo::shell
