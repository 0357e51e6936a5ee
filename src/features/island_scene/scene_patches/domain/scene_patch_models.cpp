/*
 * Answers which actions a scene patch allows and supplies a ready-made draft. The can* methods
 * combine the server-style status with two separate sources of blocking: the patch's validation
 * and a review computed from its operations and preview.
 */
#include "features/island_scene/scene_patches/domain/scene_patch_models.h"

#include "features/island_scene/scene_patches/domain/scene_patch_review.h"
#include "shared/json/json.h"

// Computed anew on each call, so it follows changes to `operations` and `preview`.
ScenePatchReview ScenePatch::review() const
{
    return ScenePatchReview::of(operations, preview);
}

bool ScenePatch::isBlocked() const
{
    // One sign is enough: a valid patch without reasons is still blocked if its risk level is
    // "BLOCKED".
    return !validation.valid || !validation.blockedReasons.isEmpty()
        || validation.riskLevel.toLower() == QStringLiteral("blocked");
}

bool ScenePatch::canReviewChanges() const
{
    return review().blockedReasons.isEmpty();
}

QString ScenePatch::normalizedStatus() const
{
    return status.toUpper();
}

// Ignores blocking, so a blocked patch can be validated again.
bool ScenePatch::canValidate() const
{
    const QString s = normalizedStatus();
    return s == QLatin1String("DRAFT") || s == QLatin1String("PREVIEW") || s == QLatin1String("PENDING_APPROVAL")
        || s == QLatin1String("APPROVED");
}

bool ScenePatch::canApprove() const
{
    return !isBlocked() && canReviewChanges() && normalizedStatus() == QLatin1String("PENDING_APPROVAL");
}

bool ScenePatch::canCommit() const
{
    // PENDING_APPROVAL is absent below: such a patch can be approved but not committed.
    if (isBlocked() || !canReviewChanges())
        return false;
    const QString s = normalizedStatus();
    return s == QLatin1String("DRAFT") || s == QLatin1String("PREVIEW") || s == QLatin1String("APPROVED");
}

bool ScenePatch::canRollback() const
{
    return normalizedStatus() == QLatin1String("COMMITTED");
}

const ScenePatchDraft &rainyHarbourScenePatchDraft()
{
    // Built once on first use, so the returned reference stays valid; values are matched by
    // position.
    static const ScenePatchDraft draft{
        QStringLiteral("LLM"),
        QStringLiteral("雨夜港口草案"),
        QStringLiteral("把小岛改成雨夜港口，保留手动家具和皮肤。"),
        QStringLiteral("调整天气、时间和低多边形港口灯光。"),
        {
            JsonObjectValue(Json{{"op", "set_weather"}, {"value", "light_rain"}}),
            JsonObjectValue(Json{{"op", "set_time_of_day"}, {"value", "night"}}),
            JsonObjectValue(Json{{"op", "set_fog"}, {"intensity", 0.25}}),
            JsonObjectValue(Json{{"op", "add_ai_ambient_prop"},
                                 {"assetKey", "ambient/harbor-lamp-glow"},
                                 {"position", Json{{"x", 0.2}, {"y", 0.7}}},
                                 {"scale", 1}}),
        }};
    return draft;
}
