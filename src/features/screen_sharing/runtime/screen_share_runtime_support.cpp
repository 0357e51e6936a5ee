/*
 * Helpers that the screen sharing runtime uses for comparing routes, classifying errors, shaping
 * diagnostics and pacing reconnects. They keep no state between calls and work only on their
 * arguments. Errors travel as exception pointers, so one helper can build a time-out and another
 * can test a caught error without throwing it at the caller.
 */
#include "features/screen_sharing/runtime/screen_share_runtime_support.h"

#include "base/async/timeout.h"
#include "features/screen_sharing/domain/screen_peer_input_exception.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "platform/webrtc/media_types.h"

#include <cmath>

namespace screen_runtime {

bool sameEpochsAndPath(const ScreenRouteAssignment &a, const ScreenRouteAssignment &b)
{
    return a.routeEpoch == b.routeEpoch && a.keyEpoch == b.keyEpoch && a.samePath(b);
}

bool endsTransport(webrtc::PeerConnectionState state)
{
    using State = webrtc::PeerConnectionState;
    return state == State::failed || state == State::disconnected || state == State::closed;
}

namespace {

// A time-out that says which deadline ran out.
class ScreenDeadlineTimeout final : public async::TimeoutError {
public:
    // Only the pointer is kept, so the text must outlive the exception; a string literal does.
    explicit ScreenDeadlineTimeout(const char *what) : _what(what) {}
    [[nodiscard]] const char *what() const noexcept override { return _what; }

private:
    const char *_what;
};

} // namespace

// Rethrows internally to learn the type, so the pointer must not be null. The physicalPeer output
// is optional and is written only when the result is true.
bool isPeerInput(const std::exception_ptr &error, bool *physicalPeer)
{
    try {
        std::rethrow_exception(error);
    } catch (const ScreenPeerInputException &input) {
        if (physicalPeer) {
            *physicalPeer = input.physicalPeer();
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::exception_ptr screenTimeout(const char *what)
{
    return std::make_exception_ptr(ScreenDeadlineTimeout(what));
}

QString screenAudioIsolationName(ScreenAudioIsolation isolation)
{
    switch (isolation) {
    case ScreenAudioIsolation::excludedOwnProcess: return QStringLiteral("excludedOwnProcess");
    case ScreenAudioIsolation::silentUnsupported: return QStringLiteral("silentUnsupported");
    case ScreenAudioIsolation::notRequested: break;
    }
    // Reached for notRequested and also for a value outside the enumeration.
    return QStringLiteral("notRequested");
}

ScreenDiagnosticDetails screenDiagnosticDetails(const QVariantMap &map)
{
    ScreenDiagnosticDetails details;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QVariant &value = it.value();
        switch (value.typeId()) {
        case QMetaType::Bool: details.insert_or_assign(it.key(), value.toBool()); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: details.insert_or_assign(it.key(), static_cast<std::int64_t>(value.toLongLong())); break;
        case QMetaType::Double: details.insert_or_assign(it.key(), value.toDouble()); break;
        case QMetaType::QString: details.insert_or_assign(it.key(), value.toString()); break;
        // A value of another type keeps its key with a default-constructed value, so the entry is
        // not lost.
        default: details.insert_or_assign(it.key(), ScreenDiagnosticValue()); break;
        }
    }
    return details;
}

double screenDiagnosticNumber(const ScreenDiagnosticValue &value)
{
    if (const auto *integer = std::get_if<std::int64_t>(&value)) {
        return static_cast<double>(*integer);
    }
    // NaN and infinity count as 0, like values that are not numbers, so callers get a finite
    // result.
    if (const auto *real = std::get_if<double>(&value); real && std::isfinite(*real)) {
        return *real;
    }
    return 0;
}

async::Millis recoveryConnectBackoff(int attempt)
{
    using namespace std::chrono_literals;
    // Counting from zero: attempt 0 waits 250 ms, attempt 1 waits 500 ms, and later ones stay at
    // 1000 ms.
    return attempt == 0 ? 250ms : attempt == 1 ? 500ms : 1000ms;
}

} // namespace screen_runtime
