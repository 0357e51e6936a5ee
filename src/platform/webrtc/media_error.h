#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace webrtc {

// How a media operation failed, named as WebRTC stacks name their failures ("NotFoundError", ...),
// so that callers map them as they would map a browser's or a mobile stack's.
enum class MediaErrorKind {
    invalidArgument,     // "TypeError": a value the call cannot take
    invalidState,        // "InvalidStateError": closed, disposed, or the wrong negotiation state
    invalidAccess,       // "InvalidAccessError": a description or candidate that does not fit
    invalidModification, // "InvalidModificationError": parameters or preferences that may not change so
    syntax,              // "SyntaxError": text that does not parse (SDP, candidate, URL)
    operation,           // "OperationError": the engine could not do what was asked
    notFound,            // "NotFoundError": no such device or source
    notReadable,         // "NotReadableError": the device exists but cannot be opened (busy, gone)
    notAllowed,          // "NotAllowedError": the system refused access
    notSupported,        // "NotSupportedError": not on this platform
    unavailable,         // "MEDIA_ENGINE_UNAVAILABLE": the media engine itself is missing
};

[[nodiscard]] inline QString mediaErrorCode(MediaErrorKind kind)
{
    switch (kind) {
    case MediaErrorKind::invalidArgument:
        return QStringLiteral("TypeError");
    case MediaErrorKind::invalidState:
        return QStringLiteral("InvalidStateError");
    case MediaErrorKind::invalidAccess:
        return QStringLiteral("InvalidAccessError");
    case MediaErrorKind::invalidModification:
        return QStringLiteral("InvalidModificationError");
    case MediaErrorKind::syntax:
        return QStringLiteral("SyntaxError");
    case MediaErrorKind::operation:
        return QStringLiteral("OperationError");
    case MediaErrorKind::notFound:
        return QStringLiteral("NotFoundError");
    case MediaErrorKind::notReadable:
        return QStringLiteral("NotReadableError");
    case MediaErrorKind::notAllowed:
        return QStringLiteral("NotAllowedError");
    case MediaErrorKind::notSupported:
        return QStringLiteral("NotSupportedError");
    case MediaErrorKind::unavailable:
        return QStringLiteral("MEDIA_ENGINE_UNAVAILABLE");
    }
    return QStringLiteral("OperationError");
}

// A failure of the media layer: the kind, and an English message that names what was refused
// (never key material or credentials).
class MediaError : public std::runtime_error {
public:
    MediaError(MediaErrorKind kind, const std::string &message) : std::runtime_error(message), _kind(kind) {}

    [[nodiscard]] MediaErrorKind kind() const { return _kind; }
    [[nodiscard]] QString code() const { return mediaErrorCode(_kind); }

private:
    MediaErrorKind _kind;
};

} // namespace webrtc
