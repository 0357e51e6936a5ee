/*
 * Turns the growth JSON into a domain profile, checking it field by field. The main fields are
 * strict: the first broken rule throws and no profile results. The signature is read by its own
 * chain of helpers, which also throw, but their format errors are caught at the top of that chain
 * and leave the profile without a signature. Several fields are checked though the profile does
 * not store them.
 */
#include "features/island_growth/data/island_growth_dto.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <array>
#include <cmath>
#include <initializer_list>

namespace {

bool hasExactKeys(const Json &object, std::initializer_list<std::string_view> keys)
{
    // Equal size plus the presence of each listed key rules out extra keys, provided the list has
    // no duplicates.
    if (object.size() != keys.size())
        return false;
    for (const std::string_view key : keys) {
        if (!object.contains(std::string(key)))
            return false;
    }
    return true;
}

std::string requiredWireString(const Json &object, std::string_view key)
{
    return wire::requiredString(object, {key}).toStdString();
}

IslandGrowthState growthStateFromWire(std::string_view text)
{
    if (text == "ACTIVE")
        return IslandGrowthState::active;
    if (text == "DROWSY")
        return IslandGrowthState::drowsy;
    if (text == "SLEEPING")
        return IslandGrowthState::sleeping;
    throw FormatError("Invalid island growth state.");
}

// The caller passes the message, so the error can name the field being read.
IslandGrowthSignatureKind signatureKindFromWire(std::string_view text, const char *failure)
{
    if (text == "RESONANCE")
        return IslandGrowthSignatureKind::resonance;
    if (text == "CO_CREATION")
        return IslandGrowthSignatureKind::coCreation;
    if (text == "HOMECOMING")
        return IslandGrowthSignatureKind::homecoming;
    throw FormatError(failure);
}

std::optional<IslandGrowthMilestoneSignature> optionalCurrentSignature(const Json &value)
{
    // A null current signature is valid by itself; readSignature then requires a forming stage in
    // its place.
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object() || !hasExactKeys(value, {"milestoneStage", "primaryKind", "secondaryKind"}))
        throw FormatError("Invalid milestone signature shape.");
    IslandGrowthMilestoneSignature signature;
    signature.milestoneStage = growthStageFromWire(requiredWireString(value, "milestoneStage"));
    // The lowest stage has no signature, so BUDDING is the first one accepted here.
    if (signature.milestoneStage == IslandGrowthStage::seedling)
        throw FormatError("Seedling cannot have a signature.");
    signature.primaryKind = signatureKindFromWire(requiredWireString(value, "primaryKind"),
                                                  "Invalid island growth signature kind.");
    // at() finds the key because the exact key check has passed; the value may still be null,
    // meaning there is no second kind.
    const Json &secondary = value.at("secondaryKind");
    if (!secondary.is_null()) {
        if (!secondary.is_string())
            throw FormatError("Invalid secondary signature kind.");
        signature.secondaryKind =
            signatureKindFromWire(secondary.get_ref<const std::string &>(), "Invalid island growth signature kind.");
    }
    // An empty secondary kind never equals the primary one, so a single kind passes. RESONANCE
    // with RESONANCE throws, which costs the profile its whole signature, not just the second
    // kind.
    if (signature.secondaryKind == signature.primaryKind)
        throw FormatError("Duplicate signature kinds.");
    return signature;
}

std::optional<IslandGrowthStage> optionalMilestoneStage(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw FormatError("Invalid forming milestone stage.");
    const IslandGrowthStage stage = growthStageFromWire(value.get_ref<const std::string &>());
    if (stage == IslandGrowthStage::seedling)
        throw FormatError("Seedling cannot be forming.");
    return stage;
}

std::optional<IslandGrowthSignatureProjection> readSignature(const Json &value)
{
    if (!value.is_object() || !hasExactKeys(value, {"current", "formingMilestoneStage"}))
        throw FormatError("Invalid growth signature shape.");
    IslandGrowthSignatureProjection projection;
    projection.current = optionalCurrentSignature(value.at("current"));
    projection.formingMilestoneStage = optionalMilestoneStage(value.at("formingMilestoneStage"));
    // Both fields may be null separately but not together, so a projection that exists has
    // something to show. The label code relies on this when it reads a missing current signature
    // as still forming.
    if (!projection.current && !projection.formingMilestoneStage)
        throw FormatError("Empty growth signature projection.");
    // The forming stage must lie above the one already reached: current BUDDING with forming
    // GROWING passes, while GROWING with GROWING or with BUDDING throws.
    if (projection.current && projection.formingMilestoneStage
        && islandGrowthStageLevel(projection.current->milestoneStage)
               >= islandGrowthStageLevel(*projection.formingMilestoneStage))
        throw FormatError("Invalid forming milestone stage.");
    return projection;
}

// A malformed signature never fails the profile: it simply has none.
std::optional<IslandGrowthSignatureProjection> optionalSignature(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    // Only FormatError is absorbed here; other exceptions still leave fromJson.
    try {
        return readSignature(value);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

} // namespace

std::int64_t requiredBoundedGrowthInt(const Json &object, std::string_view key, std::int64_t minimum,
                                      std::int64_t maximum)
{
    // A value that cannot be read as an integer and one out of range end in the same error, which
    // names the key.
    const std::optional<std::int64_t> value = wire::optionalInt(wire::field(object, key));
    if (!value || *value < minimum || *value > maximum)
        throw FormatError("Invalid integer field: " + std::string(key));
    return *value;
}

IslandGrowthStage growthStageFromWire(std::string_view text)
{
    static constexpr std::array<std::string_view, 5> names{"SEEDLING", "BUDDING", "GROWING", "THRIVING",
                                                           "FLOURISHING"};
    // The index becomes the enum value, so the names must stand in the enumerators' order:
    // "GROWING" is at index 2 and yields the enumerator with value 2. Reordering either side would
    // silently map stages wrongly.
    for (std::size_t level = 0; level < names.size(); ++level) {
        if (names[level] == text)
            return static_cast<IslandGrowthStage>(level);
    }
    throw FormatError("Invalid island growth stage.");
}

IslandGrowthProfileDto IslandGrowthProfileDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    (void)requiredBoundedGrowthInt(object, "schemaVersion", 1, 1);
    // Each tier bounds the next check, so the order matters. With capacityTier 3,
    // unlockedCapacityTier must be 3 to 5; if that is 4, litTier must be 1 to 4.
    const std::int64_t capacity = requiredBoundedGrowthInt(object, "capacityTier", 1, 5);
    const std::int64_t unlocked = requiredBoundedGrowthInt(object, "unlockedCapacityTier", capacity, 5);
    (void)requiredBoundedGrowthInt(object, "litTier", 1, unlocked);
    const Json &visual = wire::asMap(wire::field(object, "visual"));
    (void)wire::requiredDateTime(object, {"calculatedAt"});
    IslandGrowthProfile profile;
    profile.state = growthStateFromWire(requiredWireString(object, "state"));
    profile.stage = growthStageFromWire(requiredWireString(object, "stage"));
    // Ten thousand basis points are the whole, so 2500 means a quarter. The upper bound also keeps
    // the narrowing to int lossless.
    profile.fogBasisPoints = static_cast<int>(requiredBoundedGrowthInt(visual, "fogBasisPoints", 0, 10000));
    profile.lightBasisPoints = static_cast<int>(requiredBoundedGrowthInt(visual, "lightBasisPoints", 0, 10000));
    profile.buildableRadiusBasisPoints =
        static_cast<int>(requiredBoundedGrowthInt(visual, "buildableRadiusBasisPoints", 0, 10000));
    // Checked against the two known words and then dropped: a partial profile looks the same to
    // callers as a complete one.
    const std::string completeness = requiredWireString(object, "dataCompleteness");
    if (completeness != "PARTIAL" && completeness != "COMPLETE")
        throw FormatError("Invalid growth data completeness.");
    profile.signature = optionalSignature(wire::field(object, "signature"));
    return {profile};
}
