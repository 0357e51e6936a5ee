#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace vantrel::test {

// The lines a test's child process gets from its parent on standard input, read without
// blocking so that the child's event loop goes on between them.
class ParentCommands final {
public:
    // The next whole line, without its newline; empty while none has come.
    std::string next()
    {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            char chunk[256];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0)
                break;
            _buffered.append(chunk, size_t(got));
        }
        const auto end = _buffered.find('\n');
        if (end == std::string::npos)
            return {};
        std::string line = _buffered.substr(0, end);
        _buffered.erase(0, end + 1);
        return line;
    }

private:
    std::string _buffered;
};

} // namespace vantrel::test
