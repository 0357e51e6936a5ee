/*
 * Decodes the availability document and the quality view of a job strictly, decides whether a mode
 * may be used, and gives the notice text for a block. Each decoder fixes the field set of a
 * record, converts its fields, then checks them against each other; a value that breaks a rule
 * ends the decoding with the format error, so no partly checked result gets out. For availability,
 * the blocks sent by the service are accepted only when derivedBlock reaches the same ones from
 * the state, permissions, quotas and slots.
 */
#include "features/island_scene/authoring/domain/authoring_availability.h"

#include "features/island_scene/authoring/domain/authoring_job_decoders.h"
#include "shared/json/json.h"
#include "shared/text/whole_text_pattern.h"


#include <algorithm>
#include <utility>

namespace {

// The texts of the four tables up to verdictWires stand in the order of the enumerators they
// decode to, so a table and its enum must change together.
constexpr std::array<std::string_view, 3> stateWires = {"READY", "PAUSED", "UNAVAILABLE"};
constexpr std::array<std::string_view, 6> blockWires = {"SERVICE_PAUSED", "SERVICE_UNAVAILABLE", "ROLE",
                                                      "QUOTA", "RUNNING", "CANDIDATE_SLOTS"};
constexpr std::array<std::string_view, 5> viewStateWires = {"LEGACY", "PENDING", "NO_RESULT", "RESULT", "REJECTED"};
constexpr std::array<std::string_view, 2> verdictWires = {"UNKNOWN", "FAIL"};

AuthoringModeAvailability modeOf(const Json &value)
{
    const Json &mode = authoringRecord(value, {"allowed", "block"});
    AuthoringModeAvailability result;
    result.allowed = authoringBoolean(mode["allowed"]);
    if (!mode["block"].is_null()) {
        result.block = authoringWireValue<AuthoringAvailabilityBlock>(mode["block"], blockWires);
    }
    // Allowed with a block, or refused without one, is a contradiction and fails the whole
    // document.
    requireDurableAuthoringData(result.allowed == !result.block);
    return result;
}

// Reads one quota; the caller states which scope it must name and whether it renews.
AuthoringQuotaBucket bucketOf(const Json &value, const char *scope, bool resets)
{
    const Json &bucket =
        authoringRecord(value, {"limit", "consumed", "reserved", "remaining", "resetsAt", "scope", "periodStart"});
    AuthoringQuotaBucket result;
    result.limit = authoringInteger(bucket["limit"]);
    result.consumed = authoringInteger(bucket["consumed"]);
    result.reserved = authoringInteger(bucket["reserved"]);
    result.remaining = authoringInteger(bucket["remaining"]);
    result.periodStart = authoringTime(bucket["periodStart"]);
    if (!bucket["resetsAt"].is_null()) {
        result.resetsAt = authoringTime(bucket["resetsAt"]);
    }
    requireDurableAuthoringData(bucket["scope"] == scope);
    result.scope = QString::fromLatin1(scope);
    // A renewing quota must have a reset time later than its period start, and any other must have
    // none. The equality is tested first, so the reset time is read only when it is present.
    requireDurableAuthoringData(static_cast<bool>(result.resetsAt) == resets && (!resets || *result.resetsAt > result.periodStart));
    // Each count is at most 2^53 - 1, so the difference cannot overflow.
    const std::int64_t left = std::clamp<std::int64_t>(result.limit - result.consumed - result.reserved, 0, result.limit);
    // The service's figure must equal the derived one. With limit 10, consumed 7 and reserved 5
    // the difference is -2, which is clamped, so remaining must be 0.
    requireDurableAuthoringData(result.remaining == left);
    return result;
}

// The order of the tests is the precedence of the blocks: the first that applies is the answer. A
// running job on an island without local quota, for example, gives quota and not running for local
// mode.
std::optional<AuthoringAvailabilityBlock> derivedBlock(const AuthoringAvailability &a, AuthoringMode mode)
{
    using B = AuthoringAvailabilityBlock;
    const bool whole = mode == AuthoringMode::wholeIsland;
    if (a.state == AuthoringServiceState::paused) {
        return B::servicePaused;
    }
    if (a.state == AuthoringServiceState::unavailable) {
        return B::serviceUnavailable;
    }
    if (!(whole ? a.wholeIslandAllowed : a.localAllowed)) {
        return B::role;
    }
    // Whole-island mode can draw on either of its two quotas. Neither is negative, so the sum is 0
    // only when both are used up.
    const bool noQuota =
        whole ? a.wholeStarter.remaining + a.wholeMonthly.remaining == 0 : a.localDaily.remaining == 0;
    if (noQuota) {
        return B::quota;
    }
    if (a.running) {
        return B::running;
    }
    // The decoder admits at most 2 occupied slots, so equality means full.
    if (a.occupiedSlots == 2) {
        return B::candidateSlots;
    }
    // An account reservation is reported as running, but only after the slot test: with both slots
    // occupied as well, the block is candidateSlots. Local mode ignores it.
    if (whole && a.wholeAccountReserved) {
        return B::running;
    }
    return std::nullopt;
}

// These four tables only test membership; the text itself is kept in the result, so their order
// carries no meaning.
constexpr std::array<std::string_view, 5> issueCategories = {
    "INTENT_FIDELITY", "COMPOSITION_HIERARCHY", "TERRAIN_SHORE_COHERENCE", "BUILDING_READABILITY",
    "VEGETATION_PALETTE_RHYTHM"};
constexpr std::array<std::string_view, 9> issueCodes = {
    "LANDMARK_OCCLUDED", "LAYOUT_CROWDED",     "FOCAL_POINT_MISSING", "TERRAIN_ABRUPT",   "SHORE_DISCONNECTED",
    "PALETTE_CLASH",     "SCENERY_TOO_DENSE", "SCENERY_TOO_SPARSE",  "INTENT_MISMATCH"};
constexpr std::array<std::string_view, 3> targetKinds = {"OBJECT", "REGION", "IMAGE_AREA"};
constexpr std::array<std::string_view, 3> rejectionCodes = {"UNSUPPORTED_STYLE", "CONFLICTING_REQUIREMENTS",
                                                           "HARD_GATE"};

// The value must already be known to be a string. Otherwise the JSON library raises its own error
// here, which is not the format error.
QString wireText(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

AuthoringQualityIssue issueOf(const Json &value)
{
    const Json &issue = authoringRecord(value, {"category", "verdict", "code", "target", "box"});
    (void)authoringWireIndex(issue["category"], issueCategories);
    AuthoringQualityIssue result;
    result.category = wireText(issue["category"]);
    result.verdict = authoringWireValue<AuthoringQualityVerdict>(issue["verdict"], verdictWires);
    // An unknown verdict has nothing to point at: code, target and box must be null, and the
    // optional fields stay empty.
    if (result.verdict == AuthoringQualityVerdict::unknown) {
        requireDurableAuthoringData(issue["code"].is_null() && issue["target"].is_null() && issue["box"].is_null());
        return result;
    }
    (void)authoringWireIndex(issue["code"], issueCodes);
    result.code = wireText(issue["code"]);
    const Json &target = authoringRecord(issue["target"], {"kind", "ref"});
    (void)authoringWireIndex(target["kind"], targetKinds);
    requireDurableAuthoringData(target["ref"].is_string());
    // Static, so the pattern is built once and not for each issue.
    static const WholeTextPattern refPattern(u"[A-Za-z0-9._:/-]{1,80}");
    const QString ref = wireText(target["ref"]);
    requireDurableAuthoringData(refPattern.matches(ref));
    result.targetKind = wireText(target["kind"]);
    result.targetRef = ref;
    const Json &box = issue["box"];
    requireDurableAuthoringData(box.is_array() && box.size() == 4);
    std::array<int, 4> corners{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The upper bound of 1000 is checked before the cast, so the narrowing to int loses
        // nothing.
        corners[i] = static_cast<int>(authoringInteger(box[i], 1000));
    }
    // The first corner must be strictly below the second on both axes. [100, 200, 100, 500] fails
    // because it has no width.
    requireDurableAuthoringData(corners[0] < corners[2] && corners[1] < corners[3]);
    result.box = corners;
    return result;
}

} // namespace

AuthoringAvailability decodeAuthoringAvailability(const Json &value)
{
    using S = AuthoringServiceState;
    const Json &document = authoringRecord(
        value, {"schemaVersion", "serverTime", "service", "permissions", "modes", "quotas", "slots"});
    authoringSchema(document);
    AuthoringAvailability result;

    const Json &service = authoringRecord(document["service"], {"state", "reason"});
    result.state = authoringWireValue<S>(service["state"], stateWires);
    const Json &reason = service["reason"];
    // The reason is fixed by the state, so a mismatched pair fails even when each text is known.
    switch (result.state) {
    case S::ready:
        requireDurableAuthoringData(reason.is_null());
        break;
    case S::paused:
        requireDurableAuthoringData(reason == "OPERATOR_PAUSED");
        break;
    case S::unavailable:
        requireDurableAuthoringData(reason == "DEPENDENCIES_UNAVAILABLE");
        break;
    }

    const Json &permissions = authoringRecord(document["permissions"], {"wholeIslandAllowed", "localAllowed"});
    result.wholeIslandAllowed = authoringBoolean(permissions["wholeIslandAllowed"]);
    result.localAllowed = authoringBoolean(permissions["localAllowed"]);

    const Json &modes = authoringRecord(document["modes"], {"wholeIsland", "local"});
    result.wholeIsland = modeOf(modes["wholeIsland"]);
    result.local = modeOf(modes["local"]);

    const Json &quotas = authoringRecord(document["quotas"], {"wholeStarter", "wholeMonthly", "localDaily"});
    // The starter quota never renews, so a reset time on it is an error; the two others must have
    // one.
    result.wholeStarter = bucketOf(quotas["wholeStarter"], "ACCOUNT", false);
    result.wholeMonthly = bucketOf(quotas["wholeMonthly"], "ACCOUNT", true);
    result.localDaily = bucketOf(quotas["localDaily"], "ISLAND", true);

    const Json &slotsObject =
        authoringRecord(document["slots"], {"running", "pendingCandidates", "occupiedSlots", "wholeAccountReserved"});
    result.running = authoringBoolean(slotsObject["running"]);
    result.pendingCandidates = static_cast<int>(authoringInteger(slotsObject["pendingCandidates"], 2));
    result.occupiedSlots = static_cast<int>(authoringInteger(slotsObject["occupiedSlots"], 2));
    result.wholeAccountReserved = authoringBoolean(slotsObject["wholeAccountReserved"]);
    // Slots may be occupied by more than pending candidates: 1 pending with 2 occupied passes, 2
    // pending with 1 occupied fails.
    requireDurableAuthoringData(result.occupiedSlots >= result.pendingCandidates);

    // Both comparisons must come after all the fields above are filled, since derivedBlock reads
    // them from the result and would otherwise judge default values.
    requireDurableAuthoringData(result.wholeIsland.block == derivedBlock(result, AuthoringMode::wholeIsland));
    requireDurableAuthoringData(result.local.block == derivedBlock(result, AuthoringMode::local));
    (void)authoringTime(document["serverTime"]);
    // The server time had to be well formed but is not kept in the result.
    return result;
}

AuthoringQualityView decodeAuthoringQualityView(const Json &value)
{
    using S = AuthoringQualityViewState;
    const Json &view =
        authoringRecord(value, {"schemaVersion", "jobId", "state", "rejectionCode", "hardGateFailures", "issues"});
    authoringSchema(view);
    AuthoringQualityView result;
    result.state = authoringWireValue<S>(view["state"], viewStateWires);
    // At most 16 codes, without repeats.
    result.hardGateFailures = authoringUniqueStrings(view["hardGateFailures"], authoringHardGateCodes(), 16);
    const Json &issues = view["issues"];
    requireDurableAuthoringData(issues.is_array() && issues.size() <= 15);
    for (const Json &issue : issues) {
        result.issues.append(issueOf(issue));
    }
    const Json &rejection = view["rejectionCode"];
    // A rejected view carries no issues, and its code is HARD_GATE exactly when failures are
    // listed: UNSUPPORTED_STYLE with a failure is refused, and so is HARD_GATE with an empty list.
    if (result.state == S::rejected) {
        (void)authoringWireIndex(rejection, rejectionCodes);
        requireDurableAuthoringData(result.issues.isEmpty());
        result.rejectionCode = wireText(rejection);
        requireDurableAuthoringData((*result.rejectionCode == u"HARD_GATE") == !result.hardGateFailures.isEmpty());
    } else {
        requireDurableAuthoringData(rejection.is_null());
    }
    // These states have no evaluation to show, so both lists must be empty. Only the result state
    // can therefore carry issues.
    if (result.state == S::legacy || result.state == S::pending || result.state == S::noResult) {
        requireDurableAuthoringData(result.hardGateFailures.isEmpty() && result.issues.isEmpty());
    }
    result.jobId = authoringIdentifier(view["jobId"]);
    return result;
}

// In a decoded value the mode's own flag already implies the other tests, because its block was
// matched with the derived one. They still count for a value put together in another way; a
// default one allows nothing.
bool AuthoringAvailability::allows(AuthoringMode mode) const
{
    if (state != AuthoringServiceState::ready) {
        return false;
    }
    if (mode == AuthoringMode::local) {
        return localAllowed && localDaily.remaining > 0 && local.allowed;
    }
    return wholeIslandAllowed && (wholeStarter.remaining > 0 || wholeMonthly.remaining > 0) && wholeIsland.allowed;
}

std::optional<QString> authoringAvailabilityNotice(std::optional<AuthoringGenerationBlock> block, AuthoringMode mode)
{
    using B = AuthoringGenerationBlock;
    if (!block) {
        return std::nullopt;
    }
    // There is no default case, so an enumerator added without a text falls through to the final
    // return and shows no notice.
    switch (*block) {
    case B::unavailable:
        return QStringLiteral("当前无法生成构想。");
    case B::checkingAvailability:
        return QStringLiteral("正在检查生成可用性…");
    case B::availabilityFailed:
        return QStringLiteral("生成可用性读取失败，请重试。");
    case B::availabilityStale:
        return QStringLiteral("生成可用性需要重新检查，请刷新后再提交。");
    case B::checkingTasks:
        return QStringLiteral("正在确认任务状态…");
    case B::tasksFailed:
        return QStringLiteral("任务读取失败，请重试后再生成。");
    case B::paused:
        return QStringLiteral("暂不接受新构想");
    case B::serviceUnavailable:
        return QStringLiteral("生成服务暂不可用，请稍后重试。");
    // The only notice that depends on the mode.
    case B::role:
        return mode == AuthoringMode::local ? QStringLiteral("当前角色不能使用局部构想。")
                                            : QStringLiteral("当前角色不能使用整岛构想。");
    case B::quota:
        return QStringLiteral("当前模式额度已用完。");
    case B::pendingOperation:
        return QStringLiteral("请先确认正在处理的操作。");
    case B::taskSlot:
        return QStringLiteral("正在生成或备选已满，请先处理现有任务。");
    case B::localScope:
        return QStringLiteral("请选择有效的局部区域。");
    }
    return std::nullopt;
}
