#pragma once
// Makes the desktop start this executable for addresses of one URL scheme.

#include <string_view>

namespace qevo {

class SchemeRegistrar {
public:
    virtual ~SchemeRegistrar() = default;
    // Best effort: a failure only means that clicks cannot start the program.
    virtual void register_scheme(std::string_view scheme, std::string_view exe_path) = 0;
};

} // namespace qevo
