#pragma once

#include <QString>

#include <cstdint>
#include <exception>
#include <map>
#include <variant>

enum class ScreenDiagnosticStage {
    started, source, authorized, bound, negotiation, ice, dtls, key, receiving, decoded, presented, playing,
    snapshot, failed, ended
};
enum class ScreenDiagnosticRole { publisher, viewer };
enum class ScreenDiagnosticError { timeout, format, platform, state, type, other };
enum class ScreenDiagnosticTransportState { fresh, connecting, connected, failed, closed, unknown };
enum class ScreenDiagnosticTransport { udp, tcp, unknown };

// The names the values travel by ("started", "publisher", "timeout", "fresh", "udp", ...).
[[nodiscard]] QString screenDiagnosticName(ScreenDiagnosticStage stage);
[[nodiscard]] QString screenDiagnosticName(ScreenDiagnosticRole role);
[[nodiscard]] QString screenDiagnosticName(ScreenDiagnosticError error);
[[nodiscard]] QString screenDiagnosticName(ScreenDiagnosticTransportState state);
[[nodiscard]] QString screenDiagnosticName(ScreenDiagnosticTransport transport);

// The class of a failure as diagnostics report it: `timeout` for a time-out, `format` for a format
// error, `state` for a state error, `type` for a JSON type or cast error, `other` otherwise.
[[nodiscard]] ScreenDiagnosticError screenDiagnosticErrorOf(const std::exception_ptr &error);

// An enumeration value in the details, kept by its name (the store keeps names, never free text).
struct ScreenDiagnosticEnum {
    QString name;
    friend bool operator==(const ScreenDiagnosticEnum &, const ScreenDiagnosticEnum &) = default;
};

// A detail value as reporters give it; the diagnostics store filters keys and values.
using ScreenDiagnosticValue = std::variant<std::monostate, bool, std::int64_t, double, QString, ScreenDiagnosticEnum>;
using ScreenDiagnosticDetails = std::map<QString, ScreenDiagnosticValue>;

template <typename Enum>
[[nodiscard]] ScreenDiagnosticValue screenDiagnosticValue(Enum value)
{
    return ScreenDiagnosticEnum{screenDiagnosticName(value)};
}

// What a reporter (the controller, the runtime, a media peer) saw at one stage.
struct ScreenDiagnosticEvent {
    ScreenDiagnosticStage stage = ScreenDiagnosticStage::started;
    ScreenDiagnosticDetails details;

    ScreenDiagnosticEvent(ScreenDiagnosticStage eventStage, ScreenDiagnosticDetails eventDetails = {})
        : stage(eventStage), details(std::move(eventDetails))
    {
    }
};
