#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// The failure of the screen-share agent, its pipe or its channel, named by a lower-snake code
// ("agent_timeout"); only "agent_process_exit" carries the agent's exit code. Its text is
// "ScreenShareAgentException(<code>)".
class ScreenShareAgentException : public std::runtime_error {
public:
    explicit ScreenShareAgentException(const std::string &code, std::optional<std::int64_t> exitCode = std::nullopt)
        : std::runtime_error("ScreenShareAgentException(" + code + ")"), _code(code), _exitCode(exitCode)
    {
    }

    [[nodiscard]] const std::string &code() const { return _code; }
    [[nodiscard]] QString codeText() const { return QString::fromStdString(_code); }
    [[nodiscard]] std::optional<std::int64_t> exitCode() const { return _exitCode; }

private:
    std::string _code;
    std::optional<std::int64_t> _exitCode;
};

// The code of the failure when it is a ScreenShareAgentException; empty otherwise.
[[nodiscard]] std::string screenShareAgentCodeOf(const std::exception_ptr &error);
