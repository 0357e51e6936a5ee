/*
 * Keeps a bounded JSON history of connect attempts: begin() opens an attempt, and record() adds
 * stages to it until the next begin().
 */
#include "core/livekit/voice_connection_log.h"

void VoiceConnectionLog::begin(const QDateTime &startedAt)
{
    const QDateTime utc = startedAt.toUTC();
    Json attempt = Json::object();
    attempt["startedAt"] = utc.toString(Qt::ISODateWithMs).toStdString();
    attempt["events"] = Json::array();
    _attempts.append(std::move(attempt));
    // A fourth attempt pushes out the first.
    while (_attempts.size() > kAttempts)
        _attempts.removeFirst();
}

void VoiceConnectionLog::record(const char *stage, qint64 elapsedMs)
{
    if (_attempts.isEmpty())
        return;
    Json &events = _attempts.last()["events"];
    Json event = Json::object();
    event["stage"] = stage;
    event["ms"] = elapsedMs;
    events.push_back(std::move(event));
    // The 41st event drops the attempt's earliest stage, so a long attempt keeps its latest
    // events.
    while (events.size() > static_cast<size_t>(kEvents))
        events.erase(events.begin());
}

QList<Json> VoiceConnectionLog::copy() const
{
    QList<Json> copies;
    for (const Json &attempt : _attempts)
        copies.append(Json(attempt)); // nlohmann values copy deeply
    return copies;
}
