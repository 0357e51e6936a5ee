#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

inline constexpr char kScreenShareSessionSuperseded[] = "SCREEN_SHARE_SESSION_SUPERSEDED";
inline constexpr char kScreenShareLeaseExpired[] = "SCREEN_SHARE_LEASE_EXPIRED";
inline constexpr char kScreenShareConnectFailed[] = "SCREEN_SHARE_CONNECT_FAILED";
inline constexpr char kScreenShareSignalInvalid[] = "SCREEN_SHARE_SIGNAL_INVALID";
inline constexpr char kRealtimeConnectionLimited[] = "REALTIME_CONNECTION_LIMITED";
inline constexpr char kScreenRateLimited[] = "RATE_LIMITED";
inline constexpr char kScreenUnauthenticated[] = "UNAUTHENTICATED";
inline constexpr char kScreenShareDeviceUnsupported[] = "SCREEN_SHARE_DEVICE_UNSUPPORTED";

// A failure of screen-share signalling, named by an upper-snake code (the service's own codes pass
// through unchanged). Its text is "ScreenSignalingException(<code>)".
class ScreenSignalingException : public std::runtime_error {
public:
    explicit ScreenSignalingException(const std::string &code)
        : std::runtime_error("ScreenSignalingException(" + code + ")"), _code(code)
    {
    }

    [[nodiscard]] const std::string &code() const { return _code; }
    [[nodiscard]] QString codeText() const { return QString::fromStdString(_code); }

private:
    std::string _code;
};

// A lease deadline that has already passed on either clock.
class ScreenLeaseDateExpired final : public ScreenSignalingException {
public:
    ScreenLeaseDateExpired() : ScreenSignalingException(kScreenShareLeaseExpired) {}
};

// A message that was not sent because its route, key or watch session is no longer current.
class ScreenScopeSuperseded final : public ScreenSignalingException {
public:
    ScreenScopeSuperseded() : ScreenSignalingException(kScreenShareSessionSuperseded) {}
};

// The same for a "screen.media-ready" whose readiness proof is no longer current.
class ScreenMediaReadySuperseded final : public ScreenSignalingException {
public:
    ScreenMediaReadySuperseded() : ScreenSignalingException(kScreenShareSessionSuperseded) {}
};

// The code of a signalling failure, if the error is one.
[[nodiscard]] std::optional<QString> signalingCode(const std::exception_ptr &error);
[[nodiscard]] bool isScopeSuperseded(const std::exception_ptr &error);
[[nodiscard]] bool isMediaReadySuperseded(const std::exception_ptr &error);
