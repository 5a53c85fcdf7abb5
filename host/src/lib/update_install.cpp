#include "update_install.hpp"

#include "update_signature.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qevo {

namespace {

[[noreturn]] void fail_install(std::string const& what, int error)
{
    throw UpdateError("the update could not be installed: " + what + ": " + std::strerror(error));
}

} // namespace

void replace_file_atomically(std::filesystem::path const& target, std::span<std::uint8_t const> bytes)
{
    struct stat current {};
    mode_t mode = 0755;
    if (stat(target.c_str(), &current) == 0)
        mode = current.st_mode & 07777;

    auto temporary = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int const fd = mkstemp(temporary.data());
    if (fd < 0)
        fail_install("cannot write beside " + target.string(), errno);
    auto const give_up = [&](std::string const& what) {
        int const error = errno;
        ::close(fd);
        unlink(temporary.c_str());
        fail_install(what, error);
    };
    for (std::size_t written = 0; written < bytes.size();) {
        auto const n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            give_up("writing the new program");
        written += static_cast<std::size_t>(n);
    }
    if (fchmod(fd, mode) != 0)
        give_up("marking the new program executable");
    if (fsync(fd) != 0)
        give_up("flushing the new program");
    if (::close(fd) != 0) {
        int const error = errno;
        unlink(temporary.c_str());
        fail_install("flushing the new program", error);
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        int const error = errno;
        unlink(temporary.c_str());
        fail_install("replacing " + target.string(), error);
    }
    // The rename itself only survives a power cut once the folder is flushed too.
    if (int const dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
}

} // namespace qevo
