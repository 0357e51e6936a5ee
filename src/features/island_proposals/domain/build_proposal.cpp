/*
 * Translates the proposal enums to and from text, builds the JSON body of a draft, and reads
 * display values out of a proposal's free-form patch. One pair of lookup templates serves all the
 * enums, driven by constant tables. Wire tables are read in both directions, so parsing and
 * writing cannot drift apart, while the name tables are read only from value to text. The patch
 * readers treat a missing or ill-typed key as no value and do not throw for it.
 */
#include "features/island_proposals/domain/build_proposal.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"

#include <array>
#include <utility>

namespace {

// Scans the table for an exact, case-sensitive match, so "open" is rejected though "OPEN" is
// known. The unmatched text is appended to the message, which is why each message ends in a space.
template <typename E, std::size_t N>
E fromWire(const std::array<std::pair<E, const char *>, N> &table, const QString &wire, const char *message)
{
    for (const auto &[value, text] : table) {
        if (wire == QLatin1String(text))
            return value;
    }
    throw FormatError(std::string(message) + wire.toStdString());
}

// Gives a null string for a value without a row. A new enumerator therefore needs a row in its
// wire table and, where there is one, its name table, with the array size raised to match.
template <typename E, std::size_t N>
QString wireOf(const std::array<std::pair<E, const char *>, N> &table, E value)
{
    for (const auto &[entry, text] : table) {
        if (entry == value)
            return QString::fromLatin1(text);
    }
    return {};
}

constexpr std::array<std::pair<BuildProposalType, const char *>, 4> typeWire{{
    {BuildProposalType::addBuilding, "ADD_BUILDING"},
    {BuildProposalType::updateBuilding, "UPDATE_BUILDING"},
    {BuildProposalType::addDecoration, "ADD_DECORATION"},
    {BuildProposalType::updateDecoration, "UPDATE_DECORATION"},
}};
constexpr std::array<std::pair<BuildProposalType, const char *>, 4> typeNames{{
    {BuildProposalType::addBuilding, "addBuilding"},
    {BuildProposalType::updateBuilding, "updateBuilding"},
    {BuildProposalType::addDecoration, "addDecoration"},
    {BuildProposalType::updateDecoration, "updateDecoration"},
}};
constexpr std::array<std::pair<BuildProposalTargetType, const char *>, 2> targetWire{{
    {BuildProposalTargetType::building, "BUILDING"},
    {BuildProposalTargetType::decoration, "DECORATION"},
}};
constexpr std::array<std::pair<BuildProposalTargetType, const char *>, 2> targetNames{{
    {BuildProposalTargetType::building, "building"},
    {BuildProposalTargetType::decoration, "decoration"},
}};
// Status has no name table, so it has no valueName overload.
constexpr std::array<std::pair<BuildProposalStatus, const char *>, 5> statusWire{{
    {BuildProposalStatus::open, "OPEN"},
    {BuildProposalStatus::approved, "APPROVED"},
    {BuildProposalStatus::rejected, "REJECTED"},
    {BuildProposalStatus::canceled, "CANCELED"},
    {BuildProposalStatus::applied, "APPLIED"},
}};
constexpr std::array<std::pair<BuildProposalVoteValue, const char *>, 2> voteWire{{
    {BuildProposalVoteValue::up, "UP"},
    {BuildProposalVoteValue::down, "DOWN"},
}};
constexpr std::array<std::pair<BuildProposalVoteValue, const char *>, 2> voteNames{{
    {BuildProposalVoteValue::up, "up"},
    {BuildProposalVoteValue::down, "down"},
}};

std::optional<QString> nonEmptyText(const Json &patch, const char *key)
{
    // The order of the tests matters: the iterator may be read only once it is known not to be
    // end, and get_ref throws unless the value is a string. Text of blanks alone counts as
    // non-empty, as nothing is trimmed.
    const auto found = patch.find(key);
    if (found == patch.end() || !found->is_string() || found->get_ref<const std::string &>().empty())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

BuildProposalType buildProposalTypeFromWire(const QString &wire)
{
    return fromWire(typeWire, wire, "Unknown build proposal type: ");
}
BuildProposalTargetType buildProposalTargetTypeFromWire(const QString &wire)
{
    return fromWire(targetWire, wire, "Unknown proposal target type: ");
}
BuildProposalStatus buildProposalStatusFromWire(const QString &wire)
{
    return fromWire(statusWire, wire, "Unknown proposal status: ");
}
BuildProposalVoteValue buildProposalVoteFromWire(const QString &wire)
{
    return fromWire(voteWire, wire, "Unknown proposal vote: ");
}
QString toWire(BuildProposalType type) { return wireOf(typeWire, type); }
QString toWire(BuildProposalTargetType type) { return wireOf(targetWire, type); }
QString toWire(BuildProposalStatus status) { return wireOf(statusWire, status); }
QString toWire(BuildProposalVoteValue value) { return wireOf(voteWire, value); }
QString valueName(BuildProposalType type) { return wireOf(typeNames, type); }
QString valueName(BuildProposalTargetType type) { return wireOf(targetNames, type); }
QString valueName(BuildProposalVoteValue value) { return wireOf(voteNames, value); }

QString buildProposalTypeLabel(BuildProposalType type)
{
    switch (type) {
    case BuildProposalType::addBuilding: return QStringLiteral("新增建筑");
    case BuildProposalType::updateBuilding: return QStringLiteral("调整建筑");
    case BuildProposalType::addDecoration: return QStringLiteral("新增装饰");
    case BuildProposalType::updateDecoration: return QStringLiteral("调整装饰");
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return {};
}

// Writes the same five keys for each draft, with an explicit null for an absent reason. targetId
// is null whatever the draft holds.
Json buildProposalDraftToJson(const BuildProposalDraft &draft)
{
    Json body = Json::object();
    body["type"] = toWire(draft.type).toStdString();
    body["targetType"] = toWire(draft.targetType).toStdString();
    body["targetId"] = nullptr;
    body["patch"] = draft.patch.json();
    body["reason"] = draft.reason ? Json(draft.reason->toStdString()) : Json(nullptr);
    return body;
}

// A patch with no name but an assetKey of seed/korvane/sign is titled by that key; with neither,
// an addDecoration proposal shows 新增装饰.
QString buildProposalPatchTitle(const BuildProposal &proposal)
{
    if (auto name = nonEmptyText(proposal.patch.json(), "name"))
        return *name;
    if (auto asset = nonEmptyText(proposal.patch.json(), "assetKey"))
        return *asset;
    return buildProposalTypeLabel(proposal.type);
}

std::optional<IslandVisualPoint> buildProposalPosition(const BuildProposal &proposal)
{
    const Json &patch = proposal.patch.json();
    const auto position = patch.find("position");
    if (position == patch.end() || !position->is_object())
        return std::nullopt;
    const auto x = position->find("x");
    const auto y = position->find("y");
    // Both lookups are checked before either is read. Integers count as numbers, so {"x":1,"y":0}
    // gives (1.0, 0.0), while {"x":"1","y":0} gives no position.
    if (x == position->end() || y == position->end() || !x->is_number() || !y->is_number())
        return std::nullopt;
    return IslandVisualPoint{x->get<double>(), y->get<double>()};
}
