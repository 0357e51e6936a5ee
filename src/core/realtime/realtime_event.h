#pragma once

#include "shared/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

// Where an event belongs. Every field is looked up in the envelope first and in its "meta" second.
struct RealtimeEventMeta {
    QString eventId;
    std::optional<QString> islandId;
    std::optional<std::int64_t> revision;
    std::optional<std::int64_t> sceneVersion;

    // Also requires a date-time under "occurredAt" or "createdAt" (checked, not kept). Throws
    // FormatError.
    [[nodiscard]] static RealtimeEventMeta fromEnvelope(const Json &envelope, const Json &meta);

    friend bool operator==(const RealtimeEventMeta &, const RealtimeEventMeta &) = default;
};

// One event pushed by the service: its name, its payload as received and its meta.
struct RealtimeEvent {
    QString event;
    std::optional<Json> data;
    RealtimeEventMeta meta;

    // Decodes the envelope {"event", "data", "meta"}; throws FormatError.
    [[nodiscard]] static RealtimeEvent fromJson(const Json &envelope);

    friend bool operator==(const RealtimeEvent &, const RealtimeEvent &) = default;
};
