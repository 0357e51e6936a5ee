/*
 * Builds telemetry events as JSON and posts them to the API for the signed-in user. Each report
 * method builds its event with the matching event method, which adds its own metadata to the
 * common envelope from _event, and hands the result to _post. Island travel and runtime health
 * values are checked against fixed lists first, so an unsupported one throws before a request is
 * made. Failures are not swallowed here: a rejected value, a missing session or a failed post
 * reaches whoever awaits the report.
 */
#include "core/monitoring/client_operational_event_reporter.h"

#include "core/config/argument_error.h"
#include "core/network/api_access_token_supplier.h"
#include "core/network/api_client_failures.h"
#include "core/network/vantrel_api_client.h"

#include <initializer_list>

namespace {

// The match is exact and case-sensitive, so "Web" is refused where "web" is listed. A value that
// is not listed throws ArgumentError with the field name and the value, which ends the building of
// the event.
void requireAllowed(const char *field, const QString &value, std::initializer_list<const char *> allowed)
{
    for (const char *candidate : allowed) {
        if (value == QLatin1String(candidate)) {
            return;
        }
    }
    throw ArgumentError(QString::fromLatin1(field), value, QStringLiteral("Unsupported telemetry value"));
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

ClientOperationalEventReporter::ClientOperationalEventReporter(std::shared_ptr<VantrelApiClient> apiClient,
                                                               AppConfig config, TokenReader tokenReader)
    : _apiClient(std::move(apiClient)), _config(std::move(config)), _tokenReader(std::move(tokenReader))
{
}

// The envelope shared by the events. The source is fixed to client and the version comes from the
// configuration, while the platform is the caller's, because some reports carry their own. Routes
// are passed as patterns such as "/islands/:id", so the real id does not appear in that field.
Json ClientOperationalEventReporter::_event(const char *severity, const char *code, const char *message,
                                            const char *route, const QString &platform, Json metadata) const
{
    Json event = Json::object();
    event["source"] = "client";
    event["severity"] = severity;
    event["code"] = code;
    event["message"] = message;
    event["route"] = route;
    event["platform"] = utf8(platform);
    event["appVersion"] = utf8(_config.appVersion);
    event["metadata"] = std::move(metadata);
    return event;
}

// The checks come before the metadata is built, so a bad field leaves no half-filled event behind.
// A new value in the telemetry has to be added to these lists too, or its reports will throw.
Json ClientOperationalEventReporter::islandTravelEvent(const IslandTravelTelemetry &t) const
{
    requireAllowed("phase", t.phase, {"revealing", "recovery"});
    requireAllowed("result", t.result,
                   {"presented", "route_commit_failed", "route_acknowledgement_timeout",
                    "route_closed_before_acknowledgement", "lifecycle_interrupted", "destination_timeout"});
    // Times and retries travel as coarse ranges, not exact figures: by these names 3200 ms belongs
    // in "1501_to_5000_ms", and three retries in "2_plus". The caller picks the range; here only
    // its name is checked.
    requireAllowed("elapsedBucket", t.elapsedBucket, {"up_to_1500_ms", "1501_to_5000_ms", "over_5000_ms"});
    requireAllowed("platform", t.platform, {"web", "windows", "android"});
    requireAllowed("lifecycle", t.lifecycle, {"resumed", "inactive", "paused", "detached", "hidden"});
    requireAllowed("timeoutKind", t.timeoutKind, {"none", "route", "destination"});
    requireAllowed("retryBucket", t.retryBucket, {"0", "1", "2_plus"});

    Json metadata = Json::object();
    metadata["phase"] = utf8(t.phase);
    metadata["result"] = utf8(t.result);
    metadata["elapsedBucket"] = utf8(t.elapsedBucket);
    metadata["platform"] = utf8(t.platform);
    metadata["lifecycle"] = utf8(t.lifecycle);
    metadata["timeoutKind"] = utf8(t.timeoutKind);
    metadata["routeChanged"] = t.routeChanged;
    metadata["destinationReady"] = t.destinationReady;
    metadata["reducedMotion"] = t.reducedMotion;
    metadata["retryBucket"] = utf8(t.retryBucket);
    // Only "presented" is logged as info; the other five accepted results are warnings. The
    // message text is the same for both, so the outcome has to be read from the severity or from
    // the result in the metadata.
    return _event(t.result == QLatin1String("presented") ? "info" : "warning", "ISLAND_TRAVEL_RESULT",
                  "Island travel completed.", "/islands/:id", t.platform, std::move(metadata));
}

// Unlike the island events, the values here are not checked against a list: an unknown result is
// sent as it is and counts as a warning. The durations are sent as exact figures and not as
// ranges.
Json ClientOperationalEventReporter::voiceRoomEntryEvent(const VoiceRoomEntryTelemetry &t) const
{
    Json metadata = Json::object();
    metadata["enterApiMs"] = t.enterApiMs;
    metadata["mediaConnectMs"] = t.mediaConnectMs;
    metadata["micEnableMs"] = t.micEnableMs;
    metadata["totalMs"] = t.totalMs;
    metadata["result"] = utf8(t.result);
    metadata["permissionPrompted"] = t.permissionPrompted;
    // Entering without a microphone still counts as a successful entry, so "listening_only" is
    // info just like "ready".
    const bool ok = t.result == QLatin1String("ready") || t.result == QLatin1String("listening_only");
    return _event(ok ? "info" : "warning", "VOICE_ROOM_ENTRY_RESULT", "Voice room entry completed.",
                  "/voice-rooms/:id/enter", t.platform, std::move(metadata));
}

// Both accepted results describe a reduced mode, so the severity is always warning. The
// "not_sampled" value lets a report say that a figure was not measured, which keeps it apart from
// a measured "0"; activeGameCountBucket does not accept it and needs a real count.
Json ClientOperationalEventReporter::islandRuntimeHealthEvent(const IslandRuntimeHealthReport &r) const
{
    requireAllowed("result", r.result, {"degraded_static", "resource_guard"});
    requireAllowed("trigger", r.trigger,
                   {"frame_budget", "scheduler_lag", "hidden_scene_activity", "picture_budget", "surface_invariant"});
    requireAllowed("platform", r.platform, {"web", "windows", "android"});
    requireAllowed("visibility", r.visibility, {"visible", "hidden"});
    requireAllowed("recoveryAction", r.recoveryAction, {"static_scene", "recreate_scene", "drop_optional_detail"});
    requireAllowed("pictureCountBucket", r.pictureCountBucket,
                   {"not_sampled", "up_to_12", "13_to_48", "49_to_128", "over_128"});
    requireAllowed("pictureBytesBucket", r.pictureBytesBucket,
                   {"not_sampled", "up_to_16_mib", "16_to_64_mib", "over_64_mib"});
    requireAllowed("activeGameCountBucket", r.activeGameCountBucket, {"0", "1", "over_1"});
    requireAllowed("surfaceCountBucket", r.surfaceCountBucket, {"not_sampled", "0", "1", "over_1"});
    requireAllowed("detachResult", r.detachResult, {"not_sampled", "detached", "still_attached", "resource_residue"});
    requireAllowed("lateFrameBucket", r.lateFrameBucket, {"not_sampled", "0", "1", "2_plus"});

    Json metadata = Json::object();
    metadata["result"] = utf8(r.result);
    metadata["trigger"] = utf8(r.trigger);
    metadata["platform"] = utf8(r.platform);
    metadata["visibility"] = utf8(r.visibility);
    metadata["recoveryAction"] = utf8(r.recoveryAction);
    metadata["pictureCountBucket"] = utf8(r.pictureCountBucket);
    metadata["pictureBytesBucket"] = utf8(r.pictureBytesBucket);
    metadata["activeGameCountBucket"] = utf8(r.activeGameCountBucket);
    metadata["surfaceCountBucket"] = utf8(r.surfaceCountBucket);
    metadata["detachResult"] = utf8(r.detachResult);
    metadata["lateFrameBucket"] = utf8(r.lateFrameBucket);
    return _event("warning", "ISLAND_RUNTIME_HEALTH", "Island runtime entered a safe rendering mode.", "/islands/:id",
                  r.platform, std::move(metadata));
}

Json ClientOperationalEventReporter::sceneGraphDualReadEvent(const QStringList &issues, std::int64_t legacyObjectCount,
                                                             std::int64_t sceneGraphObjectCount,
                                                             const QString &status) const
{
    // Starts as an array and not as a default value, so a read without issues still sends an empty
    // list.
    Json list = Json::array();
    for (const QString &issue : issues) {
        list.push_back(utf8(issue));
    }
    Json metadata = Json::object();
    metadata["status"] = utf8(status);
    metadata["issues"] = std::move(list);
    metadata["legacyObjectCount"] = legacyObjectCount;
    metadata["sceneGraphObjectCount"] = sceneGraphObjectCount;
    // Only "mismatch" raises a warning; another status, even an unknown one, is sent as info. The
    // caller gives no platform here, so it is taken from the client identity in the configuration.
    return _event(status == QLatin1String("mismatch") ? "warning" : "info", "SCENE_GRAPH_DUAL_READ_RESULT",
                  "SceneGraph dual read completed.", "/islands/:id/scene-bundle",
                  wireName(_config.clientIdentity().platform), std::move(metadata));
}

// The telemetry is taken by value so that the coroutine owns it. The event is built inside the
// coroutine, so a refused value surfaces when the task is awaited and not at the call itself. The
// other report methods work the same way.
QCoro::Task<void> ClientOperationalEventReporter::reportIslandTravelResult(IslandTravelTelemetry telemetry)
{
    co_await _post(islandTravelEvent(telemetry));
}

QCoro::Task<void> ClientOperationalEventReporter::reportVoiceRoomEntry(VoiceRoomEntryTelemetry telemetry)
{
    co_await _post(voiceRoomEntryEvent(telemetry));
}

QCoro::Task<void> ClientOperationalEventReporter::reportIslandRuntimeHealth(IslandRuntimeHealthReport report)
{
    co_await _post(islandRuntimeHealthEvent(report));
}

QCoro::Task<void> ClientOperationalEventReporter::reportSceneGraphDualRead(QStringList issues,
                                                                           std::int64_t legacyObjectCount,
                                                                           std::int64_t sceneGraphObjectCount,
                                                                           QString status)
{
    co_await _post(sceneGraphDualReadEvent(issues, legacyObjectCount, sceneGraphObjectCount, status));
}

QCoro::Task<void> ClientOperationalEventReporter::_post(Json event)
{
    // The local copy keeps the client alive across both waits below, even if the reporter goes
    // away in the meantime.
    const auto client = _apiClient;
    const auto supplier = ApiAccessTokenSupplier::create(_tokenReader);
    // Only a signed-in client reports: without a token nothing is sent.
    const std::optional<QString> token = co_await client->resolveScopedAccessToken(supplier);
    // An empty token is treated like a missing one. The caller gets the no-session failure instead
    // of a silent return, so a report made while signed out has to be caught. The token serves
    // only as a gate: the post is given the supplier and not this value.
    if (!token || token->isEmpty()) {
        throw ApiClientFailures::noStoredSession();
    }
    ApiPostOptions options;
    options.body = std::move(event);
    // Authentication recovery is switched off for this request, so a telemetry post does not ask
    // for the session to be repaired on its behalf.
    options.recoverAuthentication = false;
    (void)co_await client->postJson(QString::fromLatin1(kPath), supplier, std::move(options));
}
