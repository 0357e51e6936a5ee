/*
 * Decides whether the scene can be edited and which message explains a refusal, turns enums into
 * fixed words, gives Chinese labels for object categories and sources, and hashes a character.
 * Apart from the two editing checks, which read the view model, the functions depend on their
 * arguments alone.
 */
#include "features/island_scene_model/render/island_scene_view_model.h"

#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/render/island_scene_character.h"

bool IslandSceneViewModel::sceneTransformEditingAvailable() const
{
    // sceneWorld is tested before it is dereferenced, and the version must be exactly 3; a later
    // version is refused like an earlier one.
    return sceneChangePipelineV2 && sceneWorld && sceneWorld->projectionVersion() == 3;
}

std::optional<QString> IslandSceneViewModel::sceneEditingReadOnlyReason() const
{
    if (sceneTransformEditingAvailable()) {
        return std::nullopt;
    }
    // The world is checked first, so a missing world or another version gives the upgrade message
    // even if the pipeline is off too. The message below is left for a version 3 world with
    // sceneChangePipelineV2 false.
    if (!sceneWorld || sceneWorld->projectionVersion() != 3) {
        return QStringLiteral("当前场景只读，等待版本升级");
    }
    return QStringLiteral("场景编辑暂不可用");
}

QString islandTimeOfDayName(IslandTimeOfDay timeOfDay)
{
    switch (timeOfDay) {
    case IslandTimeOfDay::morning: return QStringLiteral("morning");
    case IslandTimeOfDay::day: return QStringLiteral("day");
    case IslandTimeOfDay::evening: return QStringLiteral("evening");
    case IslandTimeOfDay::night: break;
    }
    return QStringLiteral("night");
}

QString islandSceneGrowthSignatureKindName(IslandSceneGrowthSignatureKind kind)
{
    switch (kind) {
    case IslandSceneGrowthSignatureKind::resonance: return QStringLiteral("resonance");
    case IslandSceneGrowthSignatureKind::coCreation: return QStringLiteral("coCreation");
    case IslandSceneGrowthSignatureKind::homecoming: break;
    }
    return QStringLiteral("homecoming");
}

QString islandSceneVoiceWarmthLevelName(IslandSceneVoiceWarmthLevel level)
{
    switch (level) {
    case IslandSceneVoiceWarmthLevel::fresh: return QStringLiteral("fresh");
    case IslandSceneVoiceWarmthLevel::warm: return QStringLiteral("warm");
    case IslandSceneVoiceWarmthLevel::faint: break;
    }
    return QStringLiteral("faint");
}

QString sceneInteractionActionName(SceneInteractionAction action)
{
    switch (action) {
    case SceneInteractionAction::voiceRoom: return QStringLiteral("voiceRoom");
    case SceneInteractionAction::openPanel: return QStringLiteral("openPanel");
    case SceneInteractionAction::showInfo: break;
    }
    return QStringLiteral("showInfo");
}

QString sceneInteractionPanelName(SceneInteractionPanel panel)
{
    switch (panel) {
    case SceneInteractionPanel::musicRoom: return QStringLiteral("musicRoom");
    case SceneInteractionPanel::textChat: return QStringLiteral("textChat");
    case SceneInteractionPanel::members: return QStringLiteral("members");
    case SceneInteractionPanel::activities: return QStringLiteral("activities");
    case SceneInteractionPanel::voiceBubbles: break;
    }
    return QStringLiteral("voiceBubbles");
}

QString sceneObjectCategoryLabel(const QString &category)
{
    // Letter case does not matter, but blanks do: "memory" is found, while " MEMORY" falls through
    // to the label for uncategorised objects.
    const QString key = category.toUpper();
    if (key == u"FURNITURE") return QStringLiteral("家具");
    if (key == u"DECORATION") return QStringLiteral("装饰");
    if (key == u"MEMORY") return QStringLiteral("记忆物");
    if (key == u"AMBIENT") return QStringLiteral("氛围物");
    return QStringLiteral("未分类");
}

QString sceneObjectSourceLabel(const QString &source)
{
    // MEMORY is also a category word but has a different label there, so the two functions are not
    // interchangeable.
    const QString key = source.toUpper();
    if (key == u"MANUAL") return QStringLiteral("手动资产");
    if (key == u"SYSTEM") return QStringLiteral("系统资产");
    if (key == u"AI") return QStringLiteral("AI 氛围");
    if (key == u"ACTIVITY") return QStringLiteral("活动资产");
    if (key == u"MEMORY") return QStringLiteral("记忆资产");
    return QStringLiteral("未知来源");
}

// Equal characters must give equal hashes, so a field may be mixed in here only if equality
// compares it as well.
size_t qHash(const IslandSceneCharacter &c, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, c.userId);
    seed = combine(seed, c.displayName);
    seed = combine(seed, c.position.x);
    seed = combine(seed, c.position.y);
    seed = combine(seed, c.isSelf);
    seed = combine(seed, c.isOnline);
    // None and an empty string hash alike here. That can only cause a collision, as a hash table
    // still compares the keys themselves.
    seed = combine(seed, c.avatarMediaId.value_or(QString()));
    seed = combine(seed, c.voiceRoomName.value_or(QString()));
    // Keeps the three states apart: none gives 0, not muted 1 and muted 2.
    seed = combine(seed, c.isMuted ? (*c.isMuted ? 2 : 1) : 0);
    seed = combine(seed, c.isSpeaking);
    return seed;
}
