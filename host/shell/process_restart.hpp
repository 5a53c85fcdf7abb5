#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qevo::shell {

// The installed executable, resolved once: after an update replaces the file, /proc/self/exe names
// the old, deleted inode, so it is read at start-up and kept.
[[nodiscard]] std::filesystem::path const& executable_path();

// Replaces this process by a fresh start of the installed executable, with no arguments.
// before_exec releases what the new instance must own (the single-instance name on the session bus).
// Returns only on failure, by throwing UpdateError with the reason.
void restart_process(std::function<void()> const& before_exec = {});

} // namespace qevo::shell
