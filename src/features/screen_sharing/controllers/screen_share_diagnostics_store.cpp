/*
 * Records screen sharing attempts in memory, within fixed limits, and exports them as JSON.
 * begin() opens an attempt and returns its number, observe() feeds it until a failed or ended
 * stage closes it, and toSafeMap() writes out what is held. Each event is filtered first, then
 * kept in three views: the latest value per key, a timeline of changes, and the time each stage
 * was first seen. One snapshot callback can be attached at a time; a new attempt or the end of its
 * own detaches it.
 */
#include "features/screen_sharing/controllers/screen_share_diagnostics_store.h"

#include "base/async/scheduler.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "shared/json/json.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace {

// The list of detail keys that may be recorded. observe() drops a detail under another key without
// notice, so a new detail must be added here before it can appear in the export.
const QSet<QString> &acceptedKeys()
{
    static const QSet<QString> keys{
        QStringLiteral("videoPlaybackBlocked"), QStringLiteral("audioPlaybackBlocked"), QStringLiteral("bound"),
        QStringLiteral("route"), QStringLiteral("routeEpoch"), QStringLiteral("keyEpoch"), QStringLiteral("keyGeneration"),
        QStringLiteral("authenticated"), QStringLiteral("keyUnwrapped"), QStringLiteral("connectionState"),
        QStringLiteral("iceState"), QStringLiteral("dtlsState"), QStringLiteral("gatheringState"), QStringLiteral("videoCodec"),
        QStringLiteral("localHostCandidates"), QStringLiteral("localSrflxCandidates"), QStringLiteral("localRelayCandidates"),
        QStringLiteral("remoteHostCandidates"), QStringLiteral("remoteSrflxCandidates"), QStringLiteral("remoteRelayCandidates"),
        QStringLiteral("selectedLocalType"), QStringLiteral("selectedRemoteType"), QStringLiteral("selectedProtocol"),
        QStringLiteral("selectedFamily"), QStringLiteral("roundTripTimeMs"), QStringLiteral("videoBytesReceived"),
        QStringLiteral("videoFramesDecoded"), QStringLiteral("audioBytesReceived"), QStringLiteral("videoBytesSent"),
        QStringLiteral("audioBytesSent"), QStringLiteral("audioPacketsReceived"), QStringLiteral("videoWidth"),
        QStringLiteral("videoHeight"), QStringLiteral("videoPaused"), QStringLiteral("videoReadyState"),
        QStringLiteral("presentedFrames"), QStringLiteral("videoPlayback"), QStringLiteral("audioPlayback"),
        QStringLiteral("hasSharedAudio"), QStringLiteral("audioMuted"), QStringLiteral("audioPaused"),
        QStringLiteral("browserFamily"), QStringLiteral("browserMajor"), QStringLiteral("osFamily"), QStringLiteral("osMajor"),
        QStringLiteral("scriptTransform"), QStringLiteral("encodedStreams"), QStringLiteral("videoFrameCallback"),
        QStringLiteral("surface"), QStringLiteral("audioIsolation"), QStringLiteral("sourceStage"), QStringLiteral("errorClass"),
        QStringLiteral("failureCode"), QStringLiteral("statsAvailable"), QStringLiteral("voiceConnected"),
        QStringLiteral("voiceMicEnabled"), QStringLiteral("voiceMicStateKnown"), QStringLiteral("voiceMicPublished"),
        QStringLiteral("remoteVoicePublished"), QStringLiteral("remoteVoiceSubscribed"), QStringLiteral("remoteVoiceMuted"),
    };
    return keys;
}

// A prefixed code needs 1 to 72 more capitals, digits or underscores: "SCREEN_SHARE_DISABLED"
// passes, a bare "SCREEN_SHARE_" doesn't.
bool acceptedFailureCode(const QString &code)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(SCREEN_SHARE_|REALTIME_)[A-Z0-9_]{1,72}$|^(UNAUTHENTICATED|RATE_LIMITED)$"));
    return pattern.match(code).hasMatch();
}

// The kept form of a value, none when it is dropped.
std::optional<Json> kept(const QString &key, const ScreenDiagnosticValue &value)
{
    // An empty value is kept as JSON null, so it overwrites an earlier value in the attempt's last
    // map instead of leaving it standing.
    if (std::holds_alternative<std::monostate>(value)) {
        return Json();
    }
    if (const auto *flag = std::get_if<bool>(&value)) {
        return Json(*flag);
    }
    if (const auto *integer = std::get_if<std::int64_t>(&value)) {
        return Json(*integer);
    }
    if (const auto *real = std::get_if<double>(&value)) {
        // JSON has no form for NaN or infinity, so such a number is dropped.
        return std::isfinite(*real) ? std::optional<Json>(Json(*real)) : std::nullopt;
    }
    if (const auto *name = std::get_if<ScreenDiagnosticEnum>(&value)) {
        return Json(name->name.toStdString());
    }
    // Free text gets through only as a failureCode that fits the pattern. A QString under
    // "errorClass", for example, is dropped although the key is accepted; names have to arrive as
    // ScreenDiagnosticEnum.
    if (const auto *text = std::get_if<QString>(&value); text && key == u"failureCode" && acceptedFailureCode(*text)) {
        return Json(text->toStdString());
    }
    return std::nullopt;
}

} // namespace

// One attempt's record. startedUtc is for display, while durations are measured from startedAt on
// the monotonic clock. The two maps start as JSON objects, so they export as empty objects rather
// than null. Once finished is set, observe() changes nothing more.
struct ScreenShareDiagnosticsStore::Attempt {
    std::int64_t number = 0;
    ScreenDiagnosticRole role = ScreenDiagnosticRole::publisher;
    QString platform;
    QDateTime startedUtc;
    async::Millis startedAt{0};
    Json last = Json::object();
    QList<Json> events;
    Json firstSeenMs = Json::object();
    std::int64_t updatedMs = 0;
    bool finished = false;
};

ScreenShareDiagnosticsStore::ScreenShareDiagnosticsStore(std::shared_ptr<async::Scheduler> scheduler)
    : _scheduler(std::move(scheduler))
{
}

ScreenShareDiagnosticsStore::~ScreenShareDiagnosticsStore() = default;

std::int64_t ScreenShareDiagnosticsStore::begin(ScreenDiagnosticRole role, const QString &platform)
{
    // A snapshot attached for an earlier attempt must not be refreshed on behalf of the new one.
    _snapshotAttempt.reset();
    _snapshotRefresh = nullptr;
    Attempt attempt;
    // Numbers only rise and aren't reused, so the number of an attempt that was pushed out can't
    // hit a newer one.
    attempt.number = ++_lastNumber;
    attempt.role = role;
    attempt.platform = platform;
    attempt.startedUtc = _scheduler->wallNow().toUTC();
    attempt.startedAt = _scheduler->monotonicNow();
    _attempts.push_back(std::move(attempt));
    // One attempt is added per call, so removing the oldest one is enough to keep the limit.
    if (_attempts.size() > maxAttempts) {
        _attempts.pop_front();
    }
    observe(_lastNumber, ScreenDiagnosticEvent(ScreenDiagnosticStage::started));
    return _lastNumber;
}

void ScreenShareDiagnosticsStore::observe(std::int64_t number, const ScreenDiagnosticEvent &event)
{
    const auto found = std::find_if(_attempts.begin(), _attempts.end(), [&](const Attempt &a) { return a.number == number; });
    // Events for an attempt that was pushed out or has finished are ignored, so late reports can't
    // alter a closed record.
    if (found == _attempts.end() || found->finished) {
        return;
    }
    Attempt &attempt = *found;
    Json filtered = Json::object();
    for (const auto &[key, value] : event.details) {
        if (!acceptedKeys().contains(key)) {
            continue;
        }
        if (auto value_ = kept(key, value)) {
            filtered[key.toStdString()] = std::move(*value_);
        }
    }
    // last gathers values across events, while filtered holds this event's alone. The state and
    // route epoch below are read from filtered, so an older value isn't taken for a new change.
    for (const auto &item : filtered.items()) {
        attempt.last[item.key()] = item.value();
    }
    const std::int64_t elapsed = (_scheduler->monotonicNow() - attempt.startedAt).count();
    const std::string stage = screenDiagnosticName(event.stage).toStdString();
    if (!attempt.firstSeenMs.contains(stage)) {
        attempt.firstSeenMs[stage] = elapsed;
    }
    std::optional<std::string> state;
    // The first key that holds a string gives the event's state, so the order is a priority. With
    // iceState "checking" and connectionState "connecting", the state is "checking"; a null
    // iceState is passed over.
    for (const char *key : {"iceState", "dtlsState", "connectionState", "videoPlayback"}) {
        const auto it = filtered.find(key);
        if (it != filtered.end() && it->is_string()) {
            state = it->get<std::string>();
            break;
        }
    }
    // Each pair of stage and state gets its own first time beside the stage's: stage "a" in state
    // "b" is stored as "a:b".
    if (state && !attempt.firstSeenMs.contains(stage + ":" + *state)) {
        attempt.firstSeenMs[stage + ":" + *state] = elapsed;
    }
    const auto routeEpoch = filtered.find("routeEpoch");
    const bool hasRouteEpoch = routeEpoch != filtered.end() && !routeEpoch->is_null();
    bool append = attempt.events.isEmpty();
    if (!append) {
        const Json &previous = attempt.events.last();
        const std::optional<std::string> previousState =
            previous.contains("state") ? std::optional<std::string>(previous["state"].get<std::string>()) : std::nullopt;
        // Repeats fold into the last summary; a new one needs another stage, another state or
        // another route epoch. With stage and state unchanged, epochs 1, 1, 2 give two summaries.
        // An event without an epoch doesn't count as an epoch change, but losing the state does
        // count as a change.
        append = previous["stage"] != stage || previousState != state
            || (hasRouteEpoch && (!previous.contains("routeEpoch") || previous["routeEpoch"] != *routeEpoch));
    }
    if (append) {
        Json summary{{"stage", stage}, {"elapsedMs", elapsed}};
        if (state) {
            summary["state"] = *state;
        }
        if (hasRouteEpoch) {
            summary["routeEpoch"] = *routeEpoch;
        }
        attempt.events.append(std::move(summary));
        // The oldest summaries go first. When a stage was first reached still remains in
        // firstSeenMs.
        while (static_cast<std::size_t>(attempt.events.size()) > maxSummaries) {
            attempt.events.removeFirst();
        }
    }
    // Moves on with every accepted event, even one that added no summary, so it shows when the
    // attempt last reported.
    attempt.updatedMs = elapsed;
    if (event.stage == ScreenDiagnosticStage::failed || event.stage == ScreenDiagnosticStage::ended) {
        attempt.finished = true;
        // Detaches only this attempt's snapshot; an empty _snapshotAttempt equals no number.
        if (_snapshotAttempt == number) {
            _snapshotAttempt.reset();
            _snapshotRefresh = nullptr;
        }
    }
    emit changed();
}

std::optional<std::int64_t> ScreenShareDiagnosticsStore::currentAttempt() const
{
    // The newest attempt counts as current even after it has finished.
    return _attempts.empty() ? std::nullopt : std::optional<std::int64_t>(_attempts.back().number);
}

void ScreenShareDiagnosticsStore::attachSnapshot(std::int64_t attempt, std::function<QCoro::Task<void>()> refresh)
{
    // There is one slot, so attaching replaces the earlier callback.
    _snapshotAttempt = attempt;
    _snapshotRefresh = std::move(refresh);
}

QCoro::Task<void> ScreenShareDiagnosticsStore::refresh()
{
    // The copy lives in this coroutine until the callback's task is done. Without it, begin() or a
    // finishing attempt could destroy the callable and its captures during the await.
    const auto refreshing = _snapshotRefresh;
    if (refreshing) {
        co_await refreshing();
    }
}

Json ScreenShareDiagnosticsStore::toSafeMap() const
{
    Json attempts = Json::array();
    // Attempts come out oldest first, with finished ones included. The events are copied, so
    // exporting leaves the record unchanged.
    for (const Attempt &attempt : _attempts) {
        Json events = Json::array();
        for (const Json &summary : attempt.events) {
            events.push_back(summary);
        }
        attempts.push_back(Json{{"attempt", attempt.number},
                                {"role", screenDiagnosticName(attempt.role).toStdString()},
                                {"platform", attempt.platform.toStdString()},
                                {"startedUTC", screenIsoText(attempt.startedUtc)},
                                {"updatedMs", attempt.updatedMs},
                                {"finished", attempt.finished},
                                {"events", std::move(events)},
                                {"firstSeenMs", attempt.firstSeenMs},
                                {"last", attempt.last}});
    }
    return Json{{"schemaVersion", 1}, {"attempts", std::move(attempts)}};
}
