/*
 * Turns a caught exception into a small diagnostic record and hands it to a callback. The type of
 * the exception picks the class text, and the types that carry a code have it filtered through a
 * fixed list. Exception messages are not copied, so the error itself contributes only fixed class
 * names and listed codes.
 */
#include "features/screen_sharing/runtime/screen_source_diagnostic.h"

#include "base/async/timeout.h"
#include "core/network/api_failure.h"
#include "core/screen_share_agent/screen_share_agent_exception.h"
#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "platform/webrtc/media_error.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"

#include <array>
#include <string_view>

namespace {

// The only codes a diagnostic keeps; every other code is reported as "OTHER".
constexpr std::array<std::string_view, 41> kAllowedCodes{
    "session_closed", "lease_expired", "stale_generation", "scope_not_authorized", "peer_not_found",
    "peer_already_exists", "source_not_ready", "operation_failed", "viewer_limit_reached", "agent_timeout",
    "agent_pipe_closed", "agent_request_limit", "agent_not_started", "agent_transport_error",
    "R8_NATIVE_SOURCE_ROUTE_SUPERSEDED", "R8_NATIVE_SOURCE_SCOPE_REJECTED",
    "R8_NATIVE_SOURCE_CURRENT_PUBLIC_ROUTE_REQUIRED", "R8_NATIVE_SOURCE_PEER_UNKNOWN",
    "R8_NATIVE_SOURCE_SHARED_ENDPOINT_CHANGED", "R8_NATIVE_SOURCE_REQUEST_FAILED", "R8_NATIVE_SOURCE_METHOD_REJECTED",
    "R8_NATIVE_SOURCE_REQUEST_REJECTED", "R8_NATIVE_SOURCE_SESSION_CLOSED", "R8_NATIVE_SOURCE_UNAVAILABLE",
    "R8_NATIVE_SOURCE_UNKNOWN_NO_REPLAY", "R8_NATIVE_SOURCE_CLOSED", "SCREEN_SHARE_SESSION_SUPERSEDED",
    "SCREEN_SHARE_LEASE_EXPIRED", "SCREEN_SHARE_FORBIDDEN", "SCREEN_SHARE_CONNECT_FAILED", "SCREEN_SHARE_DISABLED",
    "SCREEN_SHARE_NOT_READY", "SCREEN_SHARE_NOT_FOUND", "SCREEN_SHARE_ROOM_REQUIRED", "SCREEN_SHARE_SIGNAL_INVALID",
    "SCREEN_SHARE_DEPENDENCY_UNAVAILABLE", "SCREEN_SHARE_PARTICIPANT_REQUIRED", "SCREEN_SHARE_DEVICE_UNSUPPORTED",
    "REALTIME_CONNECTION_LIMITED", "RATE_LIMITED", "UNAUTHENTICATED",
};

// The comparison is exact and case-sensitive: "RATE_LIMITED" is kept, but "rate_limited" becomes
// "OTHER".
QString allowedCode(const QString &code)
{
    const std::string text = code.toStdString();
    for (const auto allowed : kAllowedCodes) {
        if (allowed == text) {
            return code;
        }
    }
    return QStringLiteral("OTHER");
}

// An empty failureCode means that the error class carries no code, which differs from "OTHER", a
// code that was present but not listed.
struct Classified {
    QString errorClass;
    QString failureCode;
};

// Rethrowing is how the concrete type behind the pointer is found, so `error` must not be null;
// the caller checks that. The first matching handler wins, so a handler for a derived type has to
// stand before one for its base, or it would never run. Types without a handler of their own end
// as "Other".
Classified classify(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenScopeSuperseded &failure) {
        return {QStringLiteral("LocalScope"), allowedCode(failure.codeText())};
    } catch (const ScreenMediaReadySuperseded &failure) {
        return {QStringLiteral("LocalScope"), allowedCode(failure.codeText())};
    } catch (const ScreenSignalingException &failure) {
        return {QStringLiteral("Signaling"), allowedCode(failure.codeText())};
    } catch (const ApiFailure &failure) {
        return {QStringLiteral("HttpApi"), allowedCode(failure.code())};
    } catch (const ScreenShareAgentException &failure) {
        return {QStringLiteral("NativeAgent"), allowedCode(failure.codeText())};
    } catch (const ScreenPeerInputException &) {
        return {QStringLiteral("RemotePeerInput"), {}};
    } catch (const FormatError &) {
        return {QStringLiteral("Format"), {}};
    } catch (const webrtc::MediaError &) {
        // The media engine's own failure: this client's platform channel.
        return {QStringLiteral("Platform"), {}};
    } catch (const async::TimeoutError &) {
        return {QStringLiteral("Timeout"), {}};
    } catch (const StateError &) {
        return {QStringLiteral("State"), {}};
    } catch (...) {
        return {QStringLiteral("Other"), {}};
    }
}

} // namespace

QString screenSourceStageText(ScreenSourceStage stage)
{
    // The enumerator's value is the index, so the names must keep the order of ScreenSourceStage:
    // keyEnvelope has value 2 and reads the third entry. A new stage needs its name at the same
    // position and a larger array size. A value past the end makes at() throw std::out_of_range.
    static const std::array<const char *, 16> names{
        "edgeOpen",  "freshPeerCleanup", "keyEnvelope", "makeOffer",       "nativeRenew",     "offerSend",
        "outputRetire", "peerOpen",      "queuedEvent", "recovery",        "recoveryDeadline", "remoteSignal",
        "renewAcceptance", "renewSignaling", "routeApply", "routeRevoke",
    };
    return QStringLiteral("ScreenSourceStage.") + QString::fromLatin1(names.at(static_cast<std::size_t>(stage)));
}

void reportScreenSourceError(const ScreenSourceDiagnosticCallback &callback, ScreenSourceStage stage,
                             const std::exception_ptr &error, ScreenSourceErrorContext context)
{
    // Without a callback there is nobody to tell, so the error is not even classified.
    if (!callback) {
        return;
    }
    try {
        // A null pointer is reported as "Other" here, because rethrowing it would be undefined
        // behaviour.
        const Classified classified = error ? classify(error) : Classified{QStringLiteral("Other"), {}};
        // The callback runs synchronously inside the try block, so whatever it throws is dropped
        // together with failures of the classification. The epochs and the bound flag pass through
        // unchanged.
        callback(ScreenSourceDiagnostic{stage, classified.errorClass, classified.failureCode, context.currentRouteEpoch,
                                        context.currentKeyEpoch, context.bound});
    } catch (...) {
        // A diagnostic never fails the share.
    }
}
