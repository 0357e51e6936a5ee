/*
 * Decodes the scene-pipeline overview strictly, from the top down: the mode, then islands,
 * blockers, receipts and events. Each block is fetched as an object first and its counts are read
 * from it, so the first broken part ends the decode with its own message and no partial overview
 * is returned.
 */
#include "features/ops/data/dto/ops_scene_pipeline_dto.h"

#include "features/ops/data/dto/ops_json_rules.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

namespace {

using ops_json::requiredCount;

OpsScenePipelineReceiptWindow receiptWindow(const Json &object)
{
    // Braced values are evaluated left to right, so a broken "succeeded" is reported before
    // "legacy". They also fill the record by position, and a swap of two counts would compile
    // unnoticed.
    return {requiredCount(object, "succeeded"), requiredCount(object, "legacy")};
}

OpsScenePipelineEventWindow eventWindow(const Json &object)
{
    return {requiredCount(object, "replays"), requiredCount(object, "versionConflicts"),
            requiredCount(object, "idempotencyConflicts"), requiredCount(object, "failures")};
}

} // namespace

OpsScenePipelineMode opsScenePipelineMode(const QString &text)
{
    // The match is exact, so "Disabled" or " disabled" falls through to the failure below.
    if (text == u"disabled")
        return OpsScenePipelineMode::disabled;
    if (text == u"blocked")
        return OpsScenePipelineMode::blocked;
    if (text == u"optional")
        return OpsScenePipelineMode::optional;
    if (text == u"required")
        return OpsScenePipelineMode::required;
    throw FormatError("Unsupported scene pipeline mode: " + text.toStdString());
}

OpsScenePipelineOverviewDto OpsScenePipelineOverviewDto::fromJson(const Json &object)
{
    OpsScenePipelineOverviewDto dto;
    OpsScenePipelineOverview &overview = dto.overview;
    overview.mode = opsScenePipelineMode(wire::requiredString(object, {"mode"}));

    const Json &islands = ops_json::object(object, "islands");
    overview.islands = {requiredCount(islands, "total"), requiredCount(islands, "ready"),
                        requiredCount(islands, "incomplete")};

    const Json &blockers = ops_json::object(object, "blockers");
    overview.blockers = {requiredCount(blockers, "activeV1Patches"), requiredCount(blockers, "unlinkedProposals")};

    const Json &receipts = ops_json::object(object, "receipts");
    overview.receipts.last24Hours = receiptWindow(ops_json::object(receipts, "last24Hours"));
    overview.receipts.last7Days = receiptWindow(ops_json::object(receipts, "last7Days"));
    overview.receipts.expired = requiredCount(receipts, "expired");
    // The one receipt field that may be missing: absent or null gives none, but a present value
    // that is no date fails the overview.
    overview.receipts.latestSucceededAt =
        ops_json::optionalContractDateTime(wire::field(receipts, "latestSucceededAt"));

    const Json &events = ops_json::object(object, "events");
    overview.events.last24Hours = eventWindow(ops_json::object(events, "last24Hours"));
    overview.events.last7Days = eventWindow(ops_json::object(events, "last7Days"));
    return dto;
}
