#pragma once
// Registers this executable as the desktop's handler of a URL scheme: a desktop entry under
// $XDG_DATA_HOME/applications and the scheme's default in mimeapps.list.

#include <string>

#include "lib/scheme_registrar.hpp"

namespace qevo::shell {

class XdgSchemeRegistrar final : public SchemeRegistrar {
public:
    // desktop_id: the entry's file name, e.g. "com.quenmar.dovrask.desktop".
    XdgSchemeRegistrar(std::string desktop_id, std::string product);

    void register_scheme(std::string_view scheme, std::string_view exe_path) override;

private:
    std::string m_desktop_id;
    std::string m_product;
};

} // namespace qevo::shell
