/*
 * Connects the island scenes to the music player. State flows one way: the player's change signal
 * leads to a comparison of summaries, and a real difference tells the scenes to ask again for
 * their presentation. Controls flow the other way, as detached tasks started on the player held at
 * that moment. The provider hands over one source and swaps the player beneath it.
 */
#include "app/wiring/scene_music_wiring.h"

#include "base/async/shared_future.h"
#include "base/providers/provider_container.h"
#include "features/content_rooms/content_room_providers.h"

namespace {

// The player as the scenes see it; it follows the player the container holds now and tells the
// scenes only when the summary changed (a position tick changes nothing they show).
class MusicPlayerSceneSource final : public SceneMusicPlaybackSource {
public:
    void follow(std::shared_ptr<MusicPlaybackController> player)
    {
        if (player == _player) {
            return;
        }
        if (_player) {
            // The old player may live on through a running task or another holder, so without this
            // its later changes would still trigger publish().
            _player->disconnect(this);
        }
        _player = std::move(player);
        if (_player) {
            connect(_player.get(), &MusicPlaybackController::changed, this, [this] { publish(); });
        }
        // A swap can change the summary without a signal from the new player, and losing the
        // player turns it into none, so the comparison runs here too.
        publish();
    }

    [[nodiscard]] std::optional<SceneMusicPlaybackPresentation> presentationFor(const QString &islandId) const override
    {
        // Reads the player's summary as it is now, not `_last`, which serves only to detect
        // changes.
        return _player ? sceneMusicPresentation(_player->summary(), islandId) : std::nullopt;
    }

    void toggle() override { run(&MusicPlaybackController::toggleCurrentFromUserGesture); }
    void previous() override { run(&MusicPlaybackController::previousFromUserGesture); }
    void next() override { run(&MusicPlaybackController::nextFromUserGesture); }

    void setVolume(double volume) override
    {
        if (auto player = _player) {
            // The lambda captures nothing: its arguments are stored in the coroutine, while
            // captures would vanish with the temporary lambda at the first suspension. The shared
            // pointer keeps the player alive until the operation ends, even if follow() replaces
            // it meanwhile.
            async::spawn([](std::shared_ptr<MusicPlaybackController> held, double level) -> QCoro::Task<void> {
                auto setting = held->setVolume(level);
                (void)co_await std::move(setting);
            }(std::move(player), volume));
        }
    }

    void stop() override
    {
        if (auto player = _player) {
            async::spawn([](std::shared_ptr<MusicPlaybackController> held) -> QCoro::Task<void> {
                auto stopping = held->stop();
                co_await std::move(stopping);
            }(std::move(player)));
        }
    }

private:
    void publish()
    {
        const std::optional<MusicPlaybackSummary> summary =
            _player ? std::optional<MusicPlaybackSummary>(_player->summary()) : std::nullopt;
        if (summary != _last) {
            // Stored before the signal, so a slot that leads back here compares with the new
            // summary and does not emit again.
            _last = summary;
            emit changed();
        }
    }

    // The gesture's operation, on the player held for as long as it runs.
    void run(QCoro::Task<bool> (MusicPlaybackController::*gesture)())
    {
        if (auto player = _player) {
            async::spawn([](std::shared_ptr<MusicPlaybackController> held,
                            QCoro::Task<bool> (MusicPlaybackController::*operation)()) -> QCoro::Task<void> {
                auto running = ((*held).*operation)();
                (void)co_await std::move(running);
            }(std::move(player), gesture));
        }
    }

    std::shared_ptr<MusicPlaybackController> _player;
    std::optional<MusicPlaybackSummary> _last;
};

} // namespace

std::optional<SceneMusicPlaybackPresentation> sceneMusicPresentation(const MusicPlaybackSummary &summary,
                                                                     const QString &islandId)
{
    // Music without a building or a track yields none, as does another island's: a summary for
    // island "a" asked about "b" shows nothing.
    if (summary.islandId != islandId || !summary.buildingId || summary.buildingId->isEmpty() || !summary.trackId) {
        return std::nullopt;
    }
    SceneMusicPlaybackPresentation presentation;
    presentation.buildingId = *summary.buildingId;
    presentation.title = summary.title && !summary.title->isEmpty() ? *summary.title : QStringLiteral("正在播放");
    // In any phase other than playing or loading both flags are false, yet the presentation is
    // still returned.
    presentation.isPlaying = summary.phase == MusicPlaybackPhase::playing;
    presentation.isBuffering = summary.phase == MusicPlaybackPhase::loading;
    presentation.volume = summary.volume;
    // A queue of 1 gives false, a queue of 2 gives true.
    presentation.hasMultipleTracks = summary.queueLength > 1;
    return presentation;
}

providers::ProviderOverride sceneMusicWiring()
{
    return sceneMusicPlaybackSourceProvider.overrideWith([](providers::Ref &ref) -> std::shared_ptr<SceneMusicPlaybackSource> {
        auto source = std::make_shared<MusicPlayerSceneSource>();
        // The player lives for the application; a rebuilt one (another account's services) is
        // followed in place, so that the scenes keep their source.
        source->follow(ref.read(musicPlaybackControllerProvider.handle()));
        std::weak_ptr<MusicPlayerSceneSource> weak = source;
        // The listener holds the source weakly, so it does not extend the source's life; follow()
        // ignores a notification that carries the same player.
        ref.listen<std::shared_ptr<MusicPlaybackController>>(musicPlaybackControllerProvider,
                                                             [weak](std::shared_ptr<MusicPlaybackController> &player) {
                                                                 if (auto held = weak.lock()) {
                                                                     held->follow(player);
                                                                 }
                                                             });
        return source;
    });
}
