// The frames for the call window's browser on its non-blocking pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "calls/pipe_outbox.hpp"

using namespace qevo::calls;

namespace {

std::string read_all(int fd)
{
    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST(PipeOutbox, WaitsOnAFullPipeAndTellsAGoneReaderWithoutEndingTheProgram)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    const int pipe_size = fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(pipe_size, 0);

    // More than the pipe holds, in frames that straddle its end: the rest waits, in order.
    PipeOutbox outbox;
    std::string sent;
    for (int i = 0; sent.size() < static_cast<std::size_t>(pipe_size) * 2; ++i) {
        std::string frame(1000 + i, static_cast<char>('a' + i % 26));
        sent += frame;
        outbox.push(std::move(frame));
    }
    EXPECT_EQ(outbox.flush(fds[1]), PipeState::full);
    std::string got = read_all(fds[0]);
    while (outbox.flush(fds[1]) == PipeState::full)
        got += read_all(fds[0]);
    got += read_all(fds[0]);
    EXPECT_EQ(got, sent);

    // The browser has closed its end. Under the default action of SIGPIPE, as a program
    // starts, a plain write would end this test's process here.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGPIPE, &fallback, &before), 0);
    ::close(fds[0]);
    outbox.push("{\"id\":1}");
    EXPECT_EQ(outbox.flush(fds[1]), PipeState::gone);
    outbox.push("{\"id\":2}");
    EXPECT_EQ(outbox.flush(fds[1]), PipeState::gone);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0); // nothing left to strike later
    sigaction(SIGPIPE, &before, nullptr);
    ::close(fds[1]);
}

} // namespace
