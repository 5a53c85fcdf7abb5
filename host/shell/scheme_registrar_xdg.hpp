#pragma once
// The program's desktop entries under $XDG_DATA_HOME/applications: a visible one for the desktop's
// menu (with its icon), and a hidden one that handles the click scheme, which is made the
// scheme's default in mimeapps.list.

#include <string>

#include "lib/scheme_registrar.hpp"

namespace qevo::shell {

class XdgSchemeRegistrar final : public SchemeRegistrar {
public:
    // identifier: the application's, e.g. "com.quenmar.dovrask"; it names the entries, the icon
    // and the windows' class.
    XdgSchemeRegistrar(std::string identifier, std::string product);

    // The visible entry "<identifier>.desktop" and its icon (SVG text; none when empty).
    void install_app_entry(std::string_view exe_path, std::string_view icon_svg);
    void register_scheme(std::string_view scheme, std::string_view exe_path) override;

    [[nodiscard]] std::string app_desktop_id() const { return m_identifier + ".desktop"; }
    [[nodiscard]] std::string scheme_desktop_id(std::string_view scheme) const;

private:
    [[nodiscard]] std::string entry_head(const std::string& exec) const;

    std::string m_identifier;
    std::string m_product;
};

} // namespace qevo::shell
