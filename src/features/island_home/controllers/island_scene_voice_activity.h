#pragma once

#include "base/async/scheduler.h"
#include "base/async/subscription.h"
#include "core/livekit/voice_runtime.h"
#include "features/island_presence/domain/island_co_presence_rules.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// Who speaks on the island scene: the voice runtime's audio levels by island user id (the own
// level for the signed-in user, remote identities through the member ids), fed to the speaking
// tracker while the voice connection is connected; `changed` runs whenever the set of speakers
// changes, including when a speaker falls silent after the hang-over. New inputs that differ
// clear every speaker at once.
class IslandSceneVoiceActivity final {
public:
    using LevelSource = std::function<async::Subscription(std::function<void(const VoiceRuntimeAudioLevels &)>)>;

    struct Inputs {
        QString islandId;
        QHash<QString, QString> memberUserIds; // member id → user id
        std::optional<QString> ownUserId;
        bool voiceConnected = false;
        friend bool operator==(const Inputs &, const Inputs &) = default;
    };

    IslandSceneVoiceActivity(async::Scheduler &scheduler, LevelSource levels, std::function<void()> changed);
    ~IslandSceneVoiceActivity();

    void setInputs(Inputs inputs);
    [[nodiscard]] QSet<QString> speakingUserIds() const { return _tracker.speakingUserIds(); }
    void handleLevels(const VoiceRuntimeAudioLevels &levels);

private:
    void scheduleExpiry();

    async::Scheduler &_scheduler;
    LevelSource _levels;
    std::function<void()> _changed;
    Inputs _inputs;
    IslandCoPresenceSpeakingTracker _tracker;
    async::Subscription _subscription;
    async::ScopedTimer _expiry;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
