#pragma once
// The frames waiting for the call window's browser to read them from its non-blocking pipe.

#include <cstddef>
#include <deque>
#include <string>

namespace qevo::calls {

enum class PipeState {
    drained, // everything queued has been written
    full,    // the pipe takes no more now; flush again once it is writable
    gone,    // the reader has closed its end: the browser is going
};

class PipeOutbox {
public:
    void push(std::string frame) { m_frames.push_back(std::move(frame)); }
    void clear();

    // Writes what the pipe takes now. A closed reader comes back as `gone`, never as the SIGPIPE
    // whose default action would end the whole program; the frames left are dropped then.
    [[nodiscard]] PipeState flush(int fd);

private:
    std::deque<std::string> m_frames;
    std::size_t m_written = 0; // of the front frame
};

} // namespace qevo::calls
