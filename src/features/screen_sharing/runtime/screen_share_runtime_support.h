#pragma once

// What the runtime's translation units share; not part of the feature's public headers.

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/screen_share_capture/capture_models.h"
#include "features/screen_sharing/domain/screen_diagnostic_event.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"

#include <QDateTime>
#include <QVariantMap>

#include <optional>

struct ScreenNativeSignal;
struct ScreenRouteAssignment;
struct ScreenSignal;

namespace webrtc {
enum class PeerConnectionState;
}

namespace screen_runtime {

inline constexpr char kConnectionTimeout[] = "SCREEN_SHARE_CONNECTION_TIMEOUT";
inline constexpr char kMediaFailed[] = "SCREEN_SHARE_MEDIA_FAILED";
inline constexpr char kDisabled[] = "SCREEN_SHARE_DISABLED";
inline constexpr char kReservationExpired[] = "SCREEN_SHARE_RESERVATION_EXPIRED";
inline constexpr char kRouteUnavailable[] = "SCREEN_SHARE_ROUTE_UNAVAILABLE";
inline constexpr char kKeyRequired[] = "SCREEN_SHARE_KEY_REQUIRED";
inline constexpr char kViewerLimit[] = "SCREEN_SHARE_VIEWER_LIMIT";
// Nothing counts as fresh until the decoded-frame baseline is known.
inline constexpr std::int64_t kUnknownBaseline = 9007199254740991;

[[noreturn]] inline void superseded()
{
    throw ScreenSignalingException(kScreenShareSessionSuperseded);
}

[[noreturn]] inline void failWith(const char *code)
{
    throw ScreenSignalingException(code);
}

inline async::Millis until(const QDateTime &from, const QDateTime &to)
{
    return async::Millis(std::max<qint64>(0, from.msecsTo(to)));
}

[[nodiscard]] bool isPeerInput(const std::exception_ptr &error, bool *physicalPeer);

// The same route epoch, key epoch and path.
[[nodiscard]] bool sameEpochsAndPath(const ScreenRouteAssignment &a, const ScreenRouteAssignment &b);
// A peer state after which its transport carries nothing: failed, disconnected or closed.
[[nodiscard]] bool endsTransport(webrtc::PeerConnectionState state);

// A time-out whose text is `what`.
[[nodiscard]] std::exception_ptr screenTimeout(const char *what);

[[nodiscard]] QString screenAudioIsolationName(ScreenAudioIsolation isolation);
// The runtime's signal as the agent bridges take it.
[[nodiscard]] ScreenNativeSignal nativeSignalOf(const ScreenSignal &signal);
// The renderer's playback map as diagnostic details (numbers, flags and texts kept as they are).
[[nodiscard]] ScreenDiagnosticDetails screenDiagnosticDetails(const QVariantMap &map);
// A numeric detail, 0 for anything else.
[[nodiscard]] double screenDiagnosticNumber(const ScreenDiagnosticValue &value);

// Between a limited recovery connect attempt and the next: 250 ms, 500 ms, then every second.
[[nodiscard]] async::Millis recoveryConnectBackoff(int attempt);

inline QCoro::Task<void> awaitShared(async::SharedFuture<void> future)
{
    co_await future;
}

} // namespace screen_runtime
