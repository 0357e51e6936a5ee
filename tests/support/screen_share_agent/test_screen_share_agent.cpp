// The screen-share agent of the tests, "vantrel-screen-share-agent": it keeps the contract the
// client fixes of the agent (its launch record on standard input, then read to its end; the named
// pipe of the record's "pipeName", here on this host's stand-in; one client; length-prefixed UTF-8
// JSON frames both ways) and leaves every answer to the test that drives it.
//
// With VANTREL_TEST_AGENT_CONTROL naming a local socket, it connects there and speaks one JSON
// object per line:
//   agent -> test  {"type": "launch", "pid", "record"}    the launch record, as read
//                  {"type": "connected"}                   the client opened the pipe
//                  {"type": "message", "message": {...}}   each frame the client sent
//                  {"type": "bad-frame"}                   a frame that was no JSON object
//                  {"type": "pipe-closed"}                 the client closed its end
//   test -> agent  {"type": "listen"}                      create the pipe now
//                  {"type": "send", "message": {...}}      one frame with this object
//                  {"type": "raw", "base64"}               these bytes as they are
//                  {"type": "exit", "code"}                end at once with this code
//                  {"type": "close-pipe"}                  close the pipe, stay alive
//                  {"type": "stop-reading"}                read nothing more from the pipe
// It ends when the test's socket closes. Without the variable it answers every request with an
// empty result and ends after "agent.shutdown" or when the pipe closes.

#include "platform/screen_pipe/win32_standin/win32_standin_pipes.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"

#include <QByteArray>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct Agent {
    int control = -1;
    int listener = -1;
    int client = -1;
    bool reading = true;
    std::string record;
    std::string pipeName;
    std::string controlIn;
    std::string controlOut;
    std::string pipeIn;
    std::string pipeOut;
};


bool writeAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd entry{fd, POLLOUT, 0};
                ::poll(&entry, 1, 100);
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

void tell(Agent &agent, const Json &message)
{
    if (agent.control >= 0) {
        writeAll(agent.control, dumpJson(message) + "\n");
    }
}

std::string frameOf(const std::string &payload)
{
    std::string frame(4, '\0');
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        frame[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return frame + payload;
}

void sendToClient(Agent &agent, const std::string &bytes)
{
    agent.pipeOut += bytes;
}

bool listen(Agent &agent)
{
    const std::string name = win32_standin::pipeSocketName(agent.pipeName);
    if (name.empty() || agent.listener >= 0) {
        return false;
    }
    agent.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return ::bind(agent.listener, reinterpret_cast<const sockaddr *>(&address), length) == 0
        && ::listen(agent.listener, 1) == 0;
}

void closeClient(Agent &agent)
{
    if (agent.client >= 0) {
        ::close(agent.client);
        agent.client = -1;
    }
    agent.pipeIn.clear();
    agent.pipeOut.clear();
}

// Answers a request by itself, without a test: an empty result; "agent.shutdown" ends the agent.
void answerAlone(Agent &agent, const Json &message)
{
    const auto id = message.find("requestId");
    if (id == message.end()) {
        return;
    }
    Json reply = Json::object();
    reply["requestId"] = *id;
    reply["result"] = Json::object();
    sendToClient(agent, frameOf(dumpJson(reply)));
    if (message.value("method", std::string()) == "agent.shutdown") {
        writeAll(agent.client, agent.pipeOut);
        std::exit(0);
    }
}

void readFrames(Agent &agent)
{
    while (agent.pipeIn.size() >= 4) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(agent.pipeIn.data());
        const std::uint32_t length = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8)
            | (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
        if (agent.pipeIn.size() < length + 4u) {
            return;
        }
        const std::string payload = agent.pipeIn.substr(4, length);
        agent.pipeIn.erase(0, length + 4u);
        const std::optional<Json> message = tryParseJson(payload);
        if (!message || !message->is_object()) {
            tell(agent, Json{{"type", "bad-frame"}});
            continue;
        }
        if (agent.control < 0) {
            answerAlone(agent, *message);
        } else {
            tell(agent, Json{{"type", "message"}, {"message", *message}});
        }
    }
}

void command(Agent &agent, const Json &order)
{
    const std::string type = order.value("type", std::string());
    if (type == "listen") {
        listen(agent);
    } else if (type == "send") {
        sendToClient(agent, frameOf(dumpJson(order.at("message"))));
    } else if (type == "raw") {
        const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(order.value("base64", std::string())));
        sendToClient(agent, bytes.toStdString());
    } else if (type == "exit") {
        // What was sent before the order goes out first; then the process ends at once.
        if (agent.client >= 0) {
            writeAll(agent.client, agent.pipeOut);
        }
        std::_Exit(order.value("code", 0));
    } else if (type == "close-pipe") {
        closeClient(agent);
    } else if (type == "stop-reading") {
        agent.reading = false;
    }
}

} // namespace

int main()
{
    Agent agent;
    agent.record.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    const std::optional<Json> record = tryParseJson(agent.record);
    if (record && record->is_object()) {
        agent.pipeName = record->value("pipeName", std::string());
    }
    if (const char *path = std::getenv("VANTREL_TEST_AGENT_CONTROL"); path != nullptr && *path != 0) {
        agent.control = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
        if (::connect(agent.control, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            return 70;
        }
        tell(agent, Json{{"type", "launch"}, {"pid", static_cast<int>(::getpid())}, {"record", agent.record}});
    } else if (!listen(agent)) {
        return 71;
    }

    for (;;) {
        std::vector<pollfd> entries;
        if (agent.control >= 0) {
            entries.push_back({agent.control, POLLIN, 0});
        }
        if (agent.listener >= 0) {
            entries.push_back({agent.listener, POLLIN, 0});
        }
        if (agent.client >= 0) {
            short events = agent.reading ? POLLIN : 0;
            if (!agent.pipeOut.empty()) {
                events |= POLLOUT;
            }
            entries.push_back({agent.client, events, 0});
        }
        if (::poll(entries.data(), entries.size(), 1000) < 0 && errno != EINTR) {
            return 72;
        }
        for (const pollfd &entry : entries) {
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == agent.control) {
                char buffer[65536];
                const ssize_t got = ::recv(agent.control, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    return 0; // the test is done with this agent
                }
                agent.controlIn.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end; (end = agent.controlIn.find('\n')) != std::string::npos;) {
                    const std::optional<Json> order = tryParseJson(agent.controlIn.substr(0, end));
                    agent.controlIn.erase(0, end + 1);
                    if (order && order->is_object()) {
                        command(agent, *order);
                    }
                }
            } else if (entry.fd == agent.listener) {
                agent.client = ::accept4(agent.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                // One client connects: no further instance is offered.
                ::close(agent.listener);
                agent.listener = -1;
                tell(agent, Json{{"type", "connected"}});
            } else if (entry.fd == agent.client) {
                if ((entry.revents & POLLOUT) != 0 && !agent.pipeOut.empty()) {
                    const ssize_t sent =
                        ::send(agent.client, agent.pipeOut.data(), agent.pipeOut.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (sent > 0) {
                        agent.pipeOut.erase(0, static_cast<std::size_t>(sent));
                    }
                }
                if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && agent.reading) {
                    char buffer[65536];
                    const ssize_t got = ::recv(agent.client, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0) {
                        agent.pipeIn.append(buffer, static_cast<std::size_t>(got));
                        readFrames(agent);
                    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        closeClient(agent);
                        tell(agent, Json{{"type", "pipe-closed"}});
                        if (agent.control < 0) {
                            return 0;
                        }
                    }
                }
            }
        }
    }
}
