#pragma once

#include "core/config/app_config.h"
#include "core/monitoring/island_runtime_health_report.h"
#include "core/monitoring/island_travel_telemetry.h"
#include "core/monitoring/voice_room_entry_telemetry.h"
#include "shared/json/json.h"

#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class VantrelApiClient;

// Posts fixed-shape operational events to "/monitoring/client-events". Enumerated values are
// checked against their allow-lists first (ArgumentError naming the field; nothing is sent);
// counts and durations arrive bucketed. No user, island, token or address goes into an event.
// A 401 is not followed by a token refresh. Reports are never retried or queued.
class ClientOperationalEventReporter final {
public:
    using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr const char *kPath = "/monitoring/client-events";

    ClientOperationalEventReporter(std::shared_ptr<VantrelApiClient> apiClient, AppConfig config, TokenReader tokenReader);

    [[nodiscard]] QCoro::Task<void> reportIslandTravelResult(IslandTravelTelemetry telemetry);
    [[nodiscard]] QCoro::Task<void> reportVoiceRoomEntry(VoiceRoomEntryTelemetry telemetry);
    [[nodiscard]] QCoro::Task<void> reportIslandRuntimeHealth(IslandRuntimeHealthReport report);
    [[nodiscard]] QCoro::Task<void> reportSceneGraphDualRead(QStringList issues, std::int64_t legacyObjectCount,
                                                             std::int64_t sceneGraphObjectCount, QString status);

    // The events, validated; throw ArgumentError.
    [[nodiscard]] Json islandTravelEvent(const IslandTravelTelemetry &telemetry) const;
    [[nodiscard]] Json voiceRoomEntryEvent(const VoiceRoomEntryTelemetry &telemetry) const;
    [[nodiscard]] Json islandRuntimeHealthEvent(const IslandRuntimeHealthReport &report) const;
    [[nodiscard]] Json sceneGraphDualReadEvent(const QStringList &issues, std::int64_t legacyObjectCount,
                                               std::int64_t sceneGraphObjectCount, const QString &status) const;

private:
    [[nodiscard]] QCoro::Task<void> _post(Json event);
    [[nodiscard]] Json _event(const char *severity, const char *code, const char *message, const char *route,
                              const QString &platform, Json metadata) const;

    std::shared_ptr<VantrelApiClient> _apiClient;
    AppConfig _config;
    TokenReader _tokenReader;
};
