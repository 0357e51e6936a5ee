/*
 * Names a playback phase, reduces a full state to its summary, hashes that summary and compares
 * two full states. Nothing here changes a state. The summary is built afresh on each call and
 * copies the track's id and title, so it stays valid after the track object is gone.
 */
#include "features/content_rooms/playback/music_playback_state.h"

#include <QHashFunctions>

QString toString(MusicPlaybackPhase phase)
{
    switch (phase) {
    case MusicPlaybackPhase::idle: return QStringLiteral("MusicPlaybackPhase.idle");
    case MusicPlaybackPhase::loading: return QStringLiteral("MusicPlaybackPhase.loading");
    case MusicPlaybackPhase::playing: return QStringLiteral("MusicPlaybackPhase.playing");
    case MusicPlaybackPhase::paused: return QStringLiteral("MusicPlaybackPhase.paused");
    case MusicPlaybackPhase::completed: return QStringLiteral("MusicPlaybackPhase.completed");
    case MusicPlaybackPhase::failed: return QStringLiteral("MusicPlaybackPhase.failed");
    }
    return {};
}

// An absent value hashes like an empty string although == tells the two apart. That costs at most
// a collision, since equal summaries still hash equally.
size_t qHash(const MusicPlaybackSummary &summary, size_t seed)
{
    return qHashMulti(seed, int(summary.phase), summary.islandId.value_or(QString()), summary.buildingId.value_or(QString()),
                      summary.trackId.value_or(QString()), summary.title.value_or(QString()), summary.volume,
                      summary.queueLength);
}

MusicPlaybackSummary MusicPlaybackState::summary() const
{
    return {phase,
            islandId,
            buildingId,
            track ? std::optional<QString>(track->id) : std::nullopt,
            track ? std::optional<QString>(track->title) : std::nullopt,
            volume,
            queueLength};
}

namespace {

// Two absent failures are the same; one absent and one present are not.
bool sameFailure(const std::optional<ApiFailure> &a, const std::optional<ApiFailure> &b)
{
    if (!a || !b) {
        return !a && !b;
    }
    return a->kind() == b->kind() && a->code() == b->code() && a->message() == b->message();
}

} // namespace

bool MusicPlaybackState::sameAs(const MusicPlaybackState &next) const
{
    // Position counts here, so a move from 1000 to 1250 ms alone makes the states differ.
    return phase == next.phase && positionMs == next.positionMs && durationMs == next.durationMs &&
           islandId == next.islandId && buildingId == next.buildingId && track == next.track &&
           volume == next.volume && queueLength == next.queueLength && sameFailure(failure, next.failure);
}
