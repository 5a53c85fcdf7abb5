#pragma once
// Warning records of the host. Nothing is kept unless a sink is installed (tests install one).

#include <functional>
#include <string_view>

namespace qevo {

inline constexpr std::string_view secure_log_target = "app_lib::secure";

using WarningSink = std::function<void(std::string_view target, std::string_view text)>;

void set_warning_sink(WarningSink sink);
void warn(std::string_view target, std::string_view text);

} // namespace qevo
