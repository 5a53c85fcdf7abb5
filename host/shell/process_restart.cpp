#include "process_restart.hpp"

#include "host.hpp"

#include "lib/update_signature.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace qevo::shell {

namespace {

// Resolved before main() runs, so no update can have replaced the file yet.
[[maybe_unused]] auto const& resolved_at_start = executable_path();

// Descriptors this process opened must not leak into the new one; in particular the session bus
// connection has to close so the single-instance name becomes free for the new process.
void close_descriptors_on_exec()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return;
    int const own = dirfd(dir);
    while (auto* entry = readdir(dir)) {
        int const fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) {
            int const flags = fcntl(fd, F_GETFD);
            if (flags >= 0)
                fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    closedir(dir);
}

} // namespace

std::filesystem::path const& executable_path()
{
    static std::filesystem::path const path = [] {
        std::error_code error;
        auto resolved = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path {} : resolved;
    }();
    return path;
}

void restart_process(std::function<void()> const& before_exec)
{
    auto const& path = executable_path();
    if (path.empty() || access(path.c_str(), X_OK) != 0)
        throw UpdateError("the program could not be restarted: its executable is missing");
    // The executable alone: what this start was given ("--autostart", an old click) was for it
    // only, and a restart the user asked for comes back with its window shown.
    std::string program = path.string();
    char* argv[] = { program.data(), nullptr };

    if (before_exec)
        before_exec();
    close_descriptors_on_exec();
    execv(path.c_str(), argv);
    throw UpdateError(std::string("the program could not be restarted: ") + std::strerror(errno));
}

namespace {

void install_process(Host& host)
{
    // Never answers: the process is replaced, or restart_process throws and the bridge answers with why.
    host.plugins().add("process.restart", [&host](Json const&, const Respond&) {
        restart_process([&host] {
            // The new process must own the single-instance name instead of handing over to us.
            if (auto* bus = g_application_get_dbus_connection(G_APPLICATION(host.app())))
                g_dbus_connection_close_sync(bus, nullptr, nullptr);
        });
    });
}

} // namespace

QEVO_SHELL_MODULE(process, install_process);

} // namespace qevo::shell
