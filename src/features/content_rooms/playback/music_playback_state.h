#pragma once

#include "core/network/api_failure.h"
#include "features/content_rooms/domain/content_room_values.h"

#include <QString>

#include <memory>
#include <optional>

enum class MusicPlaybackPhase { idle, loading, playing, paused, completed, failed };

// "MusicPlaybackPhase.playing" and so on.
[[nodiscard]] QString toString(MusicPlaybackPhase phase);

// What the views that only show what plays where need: no position, duration or failure, so a
// progress tick does not change it.
struct MusicPlaybackSummary {
    MusicPlaybackPhase phase = MusicPlaybackPhase::idle;
    std::optional<QString> islandId;
    std::optional<QString> buildingId;
    std::optional<QString> trackId;
    std::optional<QString> title;
    double volume = 0.8;
    int queueLength = 0;

    friend bool operator==(const MusicPlaybackSummary &, const MusicPlaybackSummary &) = default;
    [[nodiscard]] bool matchesRoom(const QString &island, const QString &building) const
    {
        return islandId == island && buildingId == building;
    }
};
[[nodiscard]] size_t qHash(const MusicPlaybackSummary &summary, size_t seed = 0);

// The one player of the application, as its listeners see it.
struct MusicPlaybackState {
    MusicPlaybackPhase phase = MusicPlaybackPhase::idle;
    qint64 positionMs = 0;
    qint64 durationMs = 0; // as the engine reported it; zero until then
    std::optional<QString> islandId;
    std::optional<QString> buildingId;
    // Compared by identity: a reloaded list hands in new track objects.
    std::shared_ptr<const MusicRoomTrack> track;
    std::optional<ApiFailure> failure;
    double volume = 0.8;
    // The queue's length when the queue belongs to this state's room, else 0.
    int queueLength = 0;

    [[nodiscard]] bool matchesRoom(const QString &island, const QString &building) const
    {
        return islandId == island && buildingId == building;
    }
    [[nodiscard]] MusicPlaybackSummary summary() const;
    // Whether a listener needs to hear of `next`: failures by kind, code and message, the track by
    // identity, a NaN volume never equal.
    [[nodiscard]] bool sameAs(const MusicPlaybackState &next) const;
};
