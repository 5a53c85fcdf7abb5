#include "calls/pipe_outbox.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace qevo::calls {
namespace {

// SIGPIPE is held back on this thread for the one write, and the one that write raised is taken
// before the mask comes back; a SIGPIPE that was already waiting is left as it was.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size)
{
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const ssize_t n = ::write(fd, data, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !was_pending) {
        const timespec now{};
        while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
}

} // namespace

void PipeOutbox::clear()
{
    m_frames.clear();
    m_written = 0;
}

PipeState PipeOutbox::flush(int fd)
{
    while (!m_frames.empty()) {
        const auto& front = m_frames.front();
        const ssize_t n = write_without_sigpipe(fd, front.data() + m_written, front.size() - m_written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return PipeState::full;
        if (n < 0) {
            clear();
            return PipeState::gone;
        }
        m_written += static_cast<std::size_t>(n);
        if (m_written == front.size()) {
            m_frames.pop_front();
            m_written = 0;
        }
    }
    return PipeState::drained;
}

} // namespace qevo::calls
