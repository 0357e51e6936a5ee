/*
 * Writes the style options as JSON and derives new stylist states from old ones.
 */
#include "features/ai_stylist/domain/ai_stylist_models.h"

#include "shared/json/json.h"

Json AiStyleOptions::toJson() const
{
    Json json = Json::object();
    json["allowLayoutAdjustments"] = allowLayoutAdjustments;
    json["performancePriority"] = performancePriority;
    json["styleIntensity"] = styleIntensity.toStdString();
    return json;
}

AiStylistState AiStylistState::copyWith(AiStylistStatus nextStatus, AiStylistStateChange change) const
{
    // Works on a copy, so the controller can keep the earlier state as its snapshot.
    AiStylistState next = *this;
    next.status = nextStatus;
    if (change.clearPreview)
        next.preview.reset();
    // clearFailure wins: a failure passed along with it is ignored.
    if (change.clearFailure)
        next.failure.reset();
    else if (change.failure)
        next.failure = std::move(change.failure);
    return next;
}
