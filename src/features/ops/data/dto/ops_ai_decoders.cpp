/*
 * Checks the JSON answers of the AI usage endpoints strictly and builds the domain records from
 * them. Each public decoder first passes payloadOf, which accepts schema version 1, then composes
 * small readers: one per value kind, then one per record. The readers share no state and report a
 * bad shape by throwing FormatError, so a caller gets a complete record or none. Readers ending in
 * OrNone turn an explicit null into none. Some fields are read and dropped, purely to enforce the
 * shape.
 */
#include "features/ops/data/dto/ops_ai_decoders.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_reader.h"
#include "shared/json/json_readers.h"
#include "shared/text/utf16.h"

#include <limits>
#include <string>
#include <string_view>

namespace {

using Key = std::string_view;

// Marked noreturn so that readers with a return value can end in a call to it. The key completes
// the prefix: "Missing field: " and "email" give "Missing field: email".
[[noreturn]] void fail(std::string_view prefix, Key key)
{
    throw FormatError(std::string(prefix) + std::string(key));
}

// Separates a missing key from a null one: a missing key throws, while null is returned for the
// caller to interpret.
const Json &present(const Json &object, Key key)
{
    const Json *member = jsonMember(object, key);
    if (!member)
        fail("Missing field: ", key);
    return *member;
}

// The 0 given to jsonInteger is the lower bound, so -1 fails and 0 passes.
qint64 count(const Json &object, Key key)
{
    if (const auto value = jsonInteger(wire::field(object, key), 0))
        return *value;
    fail("Expected nonnegative integer: ", key);
}

// Missing key, null and number are three different cases: an error, none, and the value. None
// therefore stands apart from a count of 0, and callers should not merge the two.
std::optional<qint64> countOrNone(const Json &object, Key key)
{
    const Json &value = present(object, key);
    if (value.is_null())
        return std::nullopt;
    if (const auto number = jsonInteger(value, 0))
        return *number;
    fail("Expected nullable nonnegative integer: ", key);
}

QString text(const Json &object, Key key)
{
    return wire::requiredString(object, {key});
}

std::optional<QString> textOrNone(const Json &object, Key key)
{
    const Json &value = present(object, key);
    if (value.is_null())
        return std::nullopt;
    // The type test has to come before get_ref, which would otherwise throw the JSON library's own
    // exception instead of a FormatError. An empty string passes and stays distinct from none.
    if (!value.is_string())
        fail("Expected nullable string: ", key);
    return utf16::fromUtf8(value.get_ref<const std::string &>());
}

QDateTime date(const Json &object, Key key)
{
    return wire::requiredDateTime(object, {key});
}

// Builds on textOrNone, so a missing key and a non-string value already fail there with their own
// messages. Only null gives none: an empty or unparsable string is an error, not an absent date.
std::optional<QDateTime> dateOrNone(const Json &object, Key key)
{
    const auto value = textOrNone(object, key);
    if (!value)
        return std::nullopt;
    if (!value->isEmpty()) {
        if (auto parsed = wire::parseIsoDateTime(value->toStdString()))
            return parsed;
    }
    fail("Expected date: ", key);
}

bool boolean(const Json &object, Key key)
{
    if (const auto value = jsonBoolean(wire::field(object, key)))
        return *value;
    fail("Expected boolean: ", key);
}

const Json &object(const Json &parent, Key key)
{
    return wire::asMap(wire::field(parent, key));
}

// Returns a pointer into parent, valid as long as the payload lives, or nullptr for JSON null. A
// value that is neither null nor an object fails in asMap.
const Json *objectOrNone(const Json &parent, Key key)
{
    const Json &value = wire::field(parent, key);
    if (value.is_null())
        return nullptr;
    return &wire::asMap(value);
}

// The element type is whatever read returns; the decltype expression is never executed. Each item
// must be an object, and the first failing item abandons the whole list.
template <typename Read>
auto list(const Json &parent, Key key, Read read) -> QList<decltype(read(parent))>
{
    const Json &items = wire::field(parent, key);
    if (!items.is_array())
        throw FormatError("Expected items list.");
    QList<decltype(read(parent))> result;
    result.reserve(qsizetype(items.size()));
    for (const Json &item : items) {
        result.append(read(wire::asMap(item)));
    }
    return result;
}

// Runs before any other field is read, so an answer of another version is reported as such and not
// as a missing field. The version is compared as a number; a missing one or 2 is refused.
const Json &payloadOf(const Json &payload)
{
    const Json &object = wire::asMap(payload);
    const auto version = jsonFiniteNumber(wire::field(object, "schemaVersion"));
    if (!version || *version != 1)
        throw FormatError("Unsupported Ops AI schema version.");
    return object;
}

OpsAiUsage usage(const Json &object)
{
    OpsAiUsage usage;
    usage.acceptedJobs = count(object, "acceptedJobs");
    usage.readyJobs = count(object, "readyJobs");
    usage.failedJobs = count(object, "failedJobs");
    usage.canceledJobs = count(object, "canceledJobs");
    usage.otherJobs = count(object, "otherJobs");
    usage.calls = count(object, "calls");
    // The token counts may be null while the job and call counts may not, so an unknown token
    // total stays none instead of showing as 0.
    usage.inputTokens = countOrNone(object, "inputTokens");
    usage.outputTokens = countOrNone(object, "outputTokens");
    usage.totalTokens = countOrNone(object, "totalTokens");
    usage.unknownCalls = count(object, "unknownCalls");
    // The leading :: is needed because the parameter named object hides the function of that name;
    // the same holds in the readers below.
    const Json &legacy = ::object(object, "legacyQuotaRecords");
    // Filled by position with values of one type, so a swapped pair would still compile. The order
    // has to follow the members: total, consumed, released, reserved.
    usage.legacyQuotaRecords = {count(legacy, "total"), count(legacy, "consumed"), count(legacy, "released"),
                                count(legacy, "reserved")};
    return usage;
}

OpsAiPolicy policy(const Json &object)
{
    // Also positional, with the revision first. The revision is mandatory; each limit may be null
    // and is then none.
    return {count(object, "revision"), countOrNone(object, "wholeStarterLimit"),
            countOrNone(object, "wholeMonthlyLimit"), countOrNone(object, "localDailyLimit")};
}

std::optional<OpsAiPolicy> policyOrNone(const Json &parent, Key key)
{
    if (const Json *value = objectOrNone(parent, key))
        return policy(*value);
    return std::nullopt;
}

OpsAiUser user(const Json &object)
{
    OpsAiUser user;
    user.userId = text(object, "userId");
    user.displayName = text(object, "displayName");
    user.email = textOrNone(object, "email");
    user.policy = policy(::object(object, "policy"));
    user.usage = usage(::object(object, "usage"));
    user.lastUsedAt = dateOrNone(object, "lastUsedAt");
    return user;
}

// The remaining amount is taken from the answer, not computed from limit, consumed and reserved.
// Scope and periodStart are read only to insist that they are there and well formed.
OpsAiBucket bucket(const Json &object)
{
    OpsAiBucket bucket;
    bucket.limit = count(object, "limit");
    bucket.consumed = count(object, "consumed");
    bucket.reserved = count(object, "reserved");
    bucket.remaining = count(object, "remaining");
    bucket.resetsAt = dateOrNone(object, "resetsAt");
    (void)text(object, "scope");
    (void)date(object, "periodStart");
    return bucket;
}

std::optional<OpsAiBucket> bucketOrNone(const Json &parent, Key key)
{
    if (const Json *value = objectOrNone(parent, key))
        return bucket(*value);
    return std::nullopt;
}

// One entry of the change history. The actor must be an object, whereas grant and both policies
// may be null.
OpsAiChange change(const Json &object)
{
    const Json &actor = ::object(object, "actor");
    const Json *grant = objectOrNone(object, "grant");
    OpsAiChange change;
    change.operationId = text(object, "operationId");
    change.actorUserId = text(actor, "userId");
    change.actorDisplayName = text(actor, "displayName");
    change.createdAt = date(object, "createdAt");
    change.reason = text(object, "reason");
    change.kind = text(object, "kind");
    change.beforePolicy = policyOrNone(object, "beforePolicy");
    change.afterPolicy = policyOrNone(object, "afterPolicy");
    // Without a grant object the optional stays empty. With one, the amount, the island and each
    // bucket can still be null separately.
    if (grant) {
        change.grant = OpsAiGrantChange{countOrNone(*grant, "amount"), textOrNone(*grant, "islandId"),
                                        bucketOrNone(*grant, "effectiveQuotaBefore"),
                                        bucketOrNone(*grant, "effectiveQuotaAfter")};
    }
    change.result = text(object, "result");
    return change;
}

// Keeps just part of what it checks: the id, the finish time and the detailed token counts are
// validated and dropped, so a malformed one still rejects the call. The total is the answer's own
// value, not a sum of the parts.
OpsAiCall call(const Json &object)
{
    (void)text(object, "id");
    OpsAiCall call;
    call.jobId = textOrNone(object, "jobId");
    call.islandId = textOrNone(object, "islandId");
    call.mode = textOrNone(object, "mode");
    call.purpose = text(object, "purpose");
    call.model = text(object, "model");
    call.startedAt = date(object, "startedAt");
    (void)dateOrNone(object, "finishedAt");
    call.status = text(object, "status");
    call.outcome = text(object, "outcome");
    (void)countOrNone(object, "inputTokens");
    (void)countOrNone(object, "outputTokens");
    call.totalTokens = countOrNone(object, "totalTokens");
    (void)countOrNone(object, "cachedInputTokens");
    (void)countOrNone(object, "reasoningTokens");
    return call;
}

// Common frame of the two paged answers: version check, items through read, then the cursor. The
// nextCursor key must be present even on a last page, where it is null.
template <typename Read>
auto pageOf(const Json &payload, Read read) -> OpsAiPage<decltype(read(payload))>
{
    const Json &root = payloadOf(payload);
    OpsAiPage<decltype(read(payload))> page;
    page.items = list(root, "items", read);
    page.nextCursor = textOrNone(root, "nextCursor");
    return page;
}

// Writes through references because the overview and the user detail each hold this pair as
// separate members.
void history(const Json &object, std::optional<QDateTime> &startedAt, QString &legacyTokens)
{
    startedAt = dateOrNone(object, "tokenCollectionStartedAt");
    legacyTokens = text(object, "legacyTokens");
}

} // namespace

// Takes the service and history objects first, so a missing section fails before any record is
// filled. The server time is checked but not kept.
OpsAiOverview decodeOpsAiOverview(const Json &payload)
{
    const Json &root = payloadOf(payload);
    const Json &service = object(root, "service");
    const Json &historyObject = object(root, "history");
    (void)date(root, "serverTime");
    OpsAiOverview overview;
    overview.service.state = text(service, "state");
    overview.service.reason = textOrNone(service, "reason");
    overview.service.checkedAt = date(service, "checkedAt");
    overview.service.configurationValid = boolean(service, "configurationValid");
    overview.service.consumerReady = boolean(service, "consumerReady");
    overview.service.providersReady = boolean(service, "providersReady");
    overview.service.operatorEnabled = boolean(service, "operatorEnabled");
    overview.service.providerBlockCode = textOrNone(service, "providerBlockCode");
    overview.userUsage = usage(object(root, "userUsage"));
    overview.systemUsage = usage(object(root, "systemUsage"));
    history(historyObject, overview.tokenCollectionStartedAt, overview.legacyTokens);
    return overview;
}

OpsAiPage<OpsAiUser> decodeOpsAiUsers(const Json &payload)
{
    return pageOf(payload, user);
}

// The starter and monthly buckets must be objects, while the daily one may be null. The user
// section goes through the same reader as an entry of the user list, so both accept the same
// shape.
OpsAiUserDetail decodeOpsAiUserDetail(const Json &payload)
{
    const Json &root = payloadOf(payload);
    const Json &quotas = object(root, "quotas");
    const Json &historyObject = object(root, "history");
    OpsAiUserDetail detail;
    detail.user = user(object(root, "user"));
    detail.wholeStarter = bucket(object(quotas, "wholeStarter"));
    detail.wholeMonthly = bucket(object(quotas, "wholeMonthly"));
    detail.localDaily = bucketOrNone(quotas, "localDaily");
    detail.islands = list(root, "islands", [](const Json &island) {
        return OpsAiIsland{text(island, "islandId"), text(island, "name")};
    });
    detail.changes = list(root, "changes", change);
    history(historyObject, detail.tokenCollectionStartedAt, detail.legacyTokens);
    return detail;
}

OpsAiPage<OpsAiCall> decodeOpsAiCalls(const Json &payload)
{
    return pageOf(payload, call);
}

// The receipt carries no data, but the answer is still checked for its ids and a complete policy.
// A failure here means the answer was malformed; it does not show that the write was not carried
// out.
OpsAiWriteReceipt decodeOpsAiWriteReceipt(const Json &payload)
{
    const Json &root = payloadOf(payload);
    (void)text(root, "userId");
    (void)text(root, "operationId");
    (void)policy(object(root, "policy"));
    return {};
}

// The three keys are written each time, with null for none. Limits of 5, none and 0 give 5, null
// and 0, so a limit of zero is not confused with no limit.
Json opsAiQuotaLimitsJson(const OpsAiQuotaLimits &limits)
{
    const auto value = [](const std::optional<qint64> &limit) { return limit ? Json(*limit) : Json(nullptr); };
    Json body = Json::object();
    body["wholeStarterLimit"] = value(limits.wholeStarterLimit);
    body["wholeMonthlyLimit"] = value(limits.wholeMonthlyLimit);
    body["localDailyLimit"] = value(limits.localDailyLimit);
    return body;
}
