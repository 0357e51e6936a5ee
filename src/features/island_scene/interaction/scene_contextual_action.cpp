/*
 * Builds the text of the action card for a selected object and computes the card's place on the
 * canvas. The resolver looks the target up in the view model again on each call, so an object that
 * has been removed yields no card. Information and panel actions share one lookup of title, kind
 * and icon, while voice rooms take their text from the call state and occupancy. The layout is
 * independent of the text: it collects the positions that fit around the target and takes the
 * first one clear of the obstacles.
 */
#include "features/island_scene/interaction/scene_contextual_action.h"

#include "features/island_scene/interaction/scene_normal_interaction_coordinator.h"

#include <algorithm>
#include <array>

namespace {

struct TargetPresentation {
    QString title;
    QString kindLabel;
    SceneContextualActionIcon icon;
};

// A blank name does not end the search: a later asset with the same key may still supply one.
// Callers provide a fallback text for the empty result.
std::optional<QString> assetName(const IslandSceneViewModel &model, const QString &assetKey)
{
    for (const IslandSceneAsset &asset : model.assets) {
        if (asset.assetKey == assetKey && asset.name && !asset.name->trimmed().isEmpty()) {
            return asset.name->trimmed();
        }
    }
    return std::nullopt;
}

// Gives the first match as a pointer into the model's own list, so it must not be kept beyond the
// model or a change to that list.
template <typename Item>
const Item *findById(const QList<Item> &items, const QString &id)
{
    const auto found = std::find_if(items.begin(), items.end(), [&](const Item &item) { return item.id == id; });
    return found == items.end() ? nullptr : &*found;
}

// Buildings and voice rooms carry their own names, used as they stand. Decorations and furniture
// are named through their asset key, with a generic title when no usable asset name exists.
std::optional<TargetPresentation> targetPresentation(const IslandSceneViewModel &model, const SceneHitTarget &target)
{
    switch (target.kind) {
    case SceneObjectKind::building:
        if (const auto *item = findById(model.buildings, target.id)) {
            return TargetPresentation{item->name, QStringLiteral("建筑"), SceneContextualActionIcon::homeWork};
        }
        return std::nullopt;
    case SceneObjectKind::decoration:
        if (const auto *item = findById(model.decorations, target.id)) {
            return TargetPresentation{assetName(model, item->assetKey).value_or(QStringLiteral("岛屿装饰")),
                                      QStringLiteral("装饰"), SceneContextualActionIcon::park};
        }
        return std::nullopt;
    case SceneObjectKind::furniture:
        if (const auto *item = findById(model.furniture, target.id)) {
            return TargetPresentation{assetName(model, item->assetKey).value_or(QStringLiteral("岛屿家具")),
                                      QStringLiteral("家具"), SceneContextualActionIcon::chair};
        }
        return std::nullopt;
    case SceneObjectKind::voiceRoom:
        break;
    }
    if (const auto *room = findById(model.voiceRooms, target.id)) {
        return TargetPresentation{room->name, QStringLiteral("语音房"), SceneContextualActionIcon::voiceOver};
    }
    return std::nullopt;
}

// Strictly overlapping: touching edges do not count.
bool overlaps(const QRectF &a, const QRectF &b)
{
    return a.right() > b.left() && b.right() > a.left() && a.bottom() > b.top() && b.bottom() > a.top();
}

} // namespace

QString SceneContextualActionPresentationResolver::panelName(SceneInteractionPanel panel)
{
    switch (panel) {
    case SceneInteractionPanel::voiceBubbles: return QStringLiteral("语音气泡");
    case SceneInteractionPanel::activities: return QStringLiteral("岛屿动态");
    case SceneInteractionPanel::members: return QStringLiteral("岛屿成员");
    case SceneInteractionPanel::textChat: return QStringLiteral("文本聊天室");
    case SceneInteractionPanel::musicRoom: break;
    }
    return QStringLiteral("音乐播放室");
}

std::optional<SceneContextualActionPresentation>
SceneContextualActionPresentationResolver::resolve(const SceneInteractionIntent &intent, bool connecting, bool inCall,
                                                   const IslandSceneViewModel &model)
{
    switch (intent.action()) {
    case SceneInteractionAction::showInfo: {
        const auto target = targetPresentation(model, intent.target);
        if (!target) {
            return std::nullopt;
        }
        return SceneContextualActionPresentation{target->title, target->kindLabel + QStringLiteral(" · 信息"),
                                                 intent.label(), target->icon, true};
    }
    case SceneInteractionAction::openPanel: {
        const auto target = targetPresentation(model, intent.target);
        // The panel is optional in the intent, so it must be checked before it is dereferenced for
        // the subtitle.
        if (!target || !intent.interaction.panel) {
            return std::nullopt;
        }
        return SceneContextualActionPresentation{target->title,
                                                 target->kindLabel + QStringLiteral(" · ") + panelName(*intent.interaction.panel),
                                                 intent.label(), target->icon, true};
    }
    case SceneInteractionAction::voiceRoom:
        break;
    }
    // The target's kind is not consulted here; the id alone must match a voice room.
    const IslandSceneVoiceRoom *room = SceneNormalInteractionCoordinator::voiceRoomForId(model, intent.target.id);
    if (!room) {
        return std::nullopt;
    }
    const QString occupancy = QStringLiteral("%1/%2 人在线").arg(room->activeParticipantCount).arg(room->capacity);
    // Being in a call takes precedence over connecting in both texts. With 3 of 8 people present,
    // the occupancy part reads "3/8 人在线" and follows the call state, or stands alone when there is
    // none.
    const QString subtitle = inCall       ? QStringLiteral("正在通话 · ") + occupancy
                             : connecting ? QStringLiteral("正在连接 · ") + occupancy
                                          : occupancy;
    const QString action = inCall ? QStringLiteral("退出通话") : connecting ? QStringLiteral("连接中") : QStringLiteral("加入通话");
    return SceneContextualActionPresentation{room->name, subtitle, action, SceneContextualActionIcon::voiceOver,
                                             !connecting};
}

// With the default maximum of 320, a width of 360 leaves 328 and gives 320, a width of 300 gives
// 268, and a width of 20 gives 0 instead of a negative size.
double SceneContextualActionLayout::cardWidth(double availableWidth) const
{
    return std::min(maxWidth, std::max(availableWidth - 2 * edgeMargin, 0.0));
}

double SceneContextualActionLayout::maxCardHeight(double availableHeight) const
{
    return std::max(availableHeight - topInset - bottomInset, 0.0);
}

QPointF SceneContextualActionLayout::position(const QSizeF &canvas, const QSizeF &card, const QRectF &target) const
{
    // The left margin shrinks when the card nearly fills the canvas: a 310 px card on 320 px gets
    // 10, not 16. Each upper limit is raised to at least its lower one, because std::clamp
    // requires ordered bounds.
    const double minX = std::min(std::max(canvas.width() - card.width(), 0.0), edgeMargin);
    const double maxX = std::max(minX, canvas.width() - edgeMargin - card.width());
    const double minY = std::clamp(topInset, 0.0, std::max(canvas.height(), 0.0));
    const double maxY = std::max(minY, canvas.height() - bottomInset - card.height());
    const QPointF centre = target.center();
    const double centreX = std::clamp(centre.x() - card.width() / 2, minX, maxX);
    const double centreY = std::clamp(centre.y() - card.height() / 2, minY, maxY);

    // Order of insertion is order of preference. Take a 400 × 600 canvas, insets 80 and 40, a 320
    // × 100 card and a target spanning x 180 to 220, y 200 to 240. Then x may run from 16 to 64
    // and y from 80 to 460. Below (40, 248) and above (40, 92) both fit, while right (228) and
    // left (-148) do not.
    QList<QPointF> candidates;
    const double below = target.bottom() + gap;
    if (minY <= below && below <= maxY) {
        candidates.append({centreX, below});
    }
    const double above = target.top() - gap - card.height();
    if (minY <= above && above <= maxY) {
        candidates.append({centreX, above});
    }
    const double right = target.right() + gap;
    if (right <= maxX) {
        candidates.append({right, centreY});
    }
    const double left = target.left() - gap - card.width();
    if (left >= minX) {
        candidates.append({left, centreY});
    }
    for (const QPointF &candidate : candidates) {
        // Matters for the side positions, which were tested against one limit only: a target
        // partly off the left edge can put the right-hand candidate below minX.
        const QPointF at(std::clamp(candidate.x(), minX, maxX), std::clamp(candidate.y(), minY, maxY));
        const QRectF rect(at, card);
        if (std::none_of(obstacles.begin(), obstacles.end(), [&](const QRectF &o) { return overlaps(rect, o); })) {
            return at;
        }
    }
    // Reached when nothing fits or every candidate meets an obstacle. The card then stays within
    // the limits but may cover the target or an obstacle.
    return {centreX, std::clamp(below, minY, maxY)};
}
