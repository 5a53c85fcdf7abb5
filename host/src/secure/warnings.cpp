/*
 * Hands warnings to one shared sink. The lock is held during the call, so a sink must not call
 * back in.
 */
#include "secure/warnings.hpp"

#include <mutex>

namespace qevo {
namespace {
std::mutex sink_lock;
WarningSink& sink()
{
    static WarningSink s;
    return s;
}
} // namespace

void set_warning_sink(WarningSink s)
{
    std::lock_guard lock(sink_lock);
    sink() = std::move(s);
}

void warn(std::string_view target, std::string_view text)
{
    std::lock_guard lock(sink_lock);
    if (sink())
        sink()(target, text);
}

} // namespace qevo
