#pragma once

// What the pipe and agent tests share: an in-process pipe server on this host's stand-in (a local
// socket named after the pipe), and the process's thread and descriptor counts for the checks
// that nothing is left behind.

#include "platform/screen_pipe/win32_standin/win32_standin_pipes.h"
#include "support/thread_names.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pipe_test {

inline int countEntries(const char *folder)
{
    return static_cast<int>(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}
inline int threadCount() { return countEntries("/proc/self/task"); }
// Pipe worker threads alive.
inline int pipeWorkerThreads() { return vantrel::test::threadsNamed("screen-share-pipe"); }
inline int descriptorCount() { return countEntries("/proc/self/fd"); }

// One listening pipe instance and the client it accepted; everything non-blocking.
class TestPipeServer {
public:
    TestPipeServer() = default;
    TestPipeServer(const TestPipeServer &) = delete;
    TestPipeServer &operator=(const TestPipeServer &) = delete;
    ~TestPipeServer() { close(); }

    // `backlog` 0 leaves room for one waiting client: a second one finds the pipe busy.
    bool listen(const QString &pipeName, int backlog = 4)
    {
        const std::string name = win32_standin::pipeSocketName(pipeName.toStdString());
        if (name.empty()) {
            return false;
        }
        _listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        return ::bind(_listener, reinterpret_cast<const sockaddr *>(&address), length) == 0
            && ::listen(_listener, backlog) == 0;
    }

    // Takes the next waiting client; false when none is waiting.
    bool accept()
    {
        const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        if (_client >= 0) {
            ::close(_client);
        }
        _client = fd;
        return true;
    }
    [[nodiscard]] bool hasClient() const { return _client >= 0; }

    // What has arrived so far; sets `ended` when the client closed its end.
    QByteArray readAvailable(bool *ended = nullptr)
    {
        QByteArray out;
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(_client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                out.append(buffer, got);
                continue;
            }
            if (got == 0 && ended != nullptr) {
                *ended = true;
            }
            return out;
        }
    }

    // Writes everything, waiting for room.
    void write(const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(_client, bytes.constData() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN) {
                    pollfd entry{_client, POLLOUT, 0};
                    ::poll(&entry, 1, 50);
                    continue;
                }
                return;
            }
            done += sent;
        }
    }

    void closeClient()
    {
        if (_client >= 0) {
            ::close(_client);
            _client = -1;
        }
    }
    void close()
    {
        closeClient();
        if (_listener >= 0) {
            ::close(_listener);
            _listener = -1;
        }
    }

private:
    int _listener = -1;
    int _client = -1;
};

} // namespace pipe_test
