/*
 * Parses the compiled-in configuration and pairs it with the caller's asset table, which must
 * outlive the context.
 */
#include "app_context.hpp"

namespace qevo {

AppContext build_app_context(const AssetTable& assets)
{
    return AppContext{parse_app_config(app_config_document()), &assets};
}

} // namespace qevo
