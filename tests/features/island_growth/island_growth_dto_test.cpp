// The growth reader, fed from JSON text: every contract breach fails the whole profile as
// INVALID_ISLAND_GROWTH_DATA naming the rule; a malformed signature only drops the signature.

#include "core/network/api_data_decoder.h"
#include "core/network/api_failure.h"
#include "features/island_growth/data/island_growth_dto.h"
#include "shared/json/json.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::parseJsonText;

// Baseline that decodes as it stands; the tests change one part of it at a time, so a failure can
// be traced to the patch. Its capacityTier 2 lies under unlockedCapacityTier 3, which lets a patch
// break the order between the two.
constexpr const char *kGrowth = R"({
    "schemaVersion":1,"capacityTier":2,"unlockedCapacityTier":3,"litTier":2,
    "visual":{"fogBasisPoints":2400,"lightBasisPoints":7600,"buildableRadiusBasisPoints":6200},
    "calculatedAt":"2025-03-03T08:00:00.000Z","state":"ACTIVE","stage":"GROWING","dataCompleteness":"COMPLETE",
    "signature":{"current":{"milestoneStage":"BUDDING","primaryKind":"CO_CREATION","secondaryKind":"RESONANCE"},
                 "formingMilestoneStage":"THRIVING"}})";

// Applies the patch as a JSON merge patch: nested objects are merged key by key, other values
// replace what was there, and null erases the key. {"visual":null} therefore yields a growth with
// no "visual" at all, and no patch can leave an explicit null behind.
Json growthWith(const char *patch)
{
    Json growth = parseJsonText(kGrowth);
    growth.merge_patch(parseJsonText(patch));
    return vantrel::test::asReceived(growth);
}

// Decodes and converts in one step. A breach surfaces as an ApiFailure carrying the code given
// here, which the tests catch.
IslandGrowthProfile read(const Json &growth)
{
    return apiDataDecoder<IslandGrowthProfileDto>(QStringLiteral("INVALID_ISLAND_GROWTH_DATA"))(growth).toDomain();
}

TEST(IslandGrowthDto, ReadsTheProfileAndItsSignature)
{
    const IslandGrowthProfile profile = read(growthWith("{}"));
    EXPECT_EQ(profile.state, IslandGrowthState::active);
    EXPECT_EQ(profile.stage, IslandGrowthStage::growing);
    EXPECT_EQ(profile.fogBasisPoints, 2400);
    EXPECT_EQ(profile.lightBasisPoints, 7600);
    EXPECT_EQ(profile.buildableRadiusBasisPoints, 6200);
    ASSERT_TRUE(profile.signature);
    EXPECT_EQ(profile.signature->current,
              (IslandGrowthMilestoneSignature{IslandGrowthStage::budding, IslandGrowthSignatureKind::coCreation,
                                              IslandGrowthSignatureKind::resonance}));
    EXPECT_EQ(profile.signature->formingMilestoneStage, IslandGrowthStage::thriving);
    // The limit is 10000, and a fraction is settled before the range is judged: 10000.4 reads as
    // 10000, while 10000.5 is refused in the next test.
    EXPECT_EQ(read(growthWith(R"({"visual":{"fogBasisPoints":10000.4}})")).fogBasisPoints, 10000);
}

TEST(IslandGrowthDto, BrokenProfilesFailNamingTheRule)
{
    struct Row {
        const char *patch;
        const char *message;
    };
    // Each message names the field at fault. With capacityTier 3 and unlockedCapacityTier 2 the
    // blame falls on the unlocked tier, and 1e300, far beyond integer range, must be refused
    // instead of converted. An empty state counts as missing, an unknown one as invalid.
    const Row rows[] = {
        {R"({"schemaVersion":2})", "Invalid integer field: schemaVersion"},
        {R"({"schemaVersion":"1"})", "Invalid integer field: schemaVersion"},
        {R"({"capacityTier":3,"unlockedCapacityTier":2})", "Invalid integer field: unlockedCapacityTier"},
        {R"({"litTier":4})", "Invalid integer field: litTier"},
        {R"({"capacityTier":1e300})", "Invalid integer field: capacityTier"},
        {R"({"visual":null})", "Expected JSON object."},
        {R"({"calculatedAt":"soon"})", "Missing required date: calculatedAt"},
        {R"({"state":""})", "Missing required string: state"},
        {R"({"state":"AWAKE"})", "Invalid island growth state."},
        {R"({"stage":"SAPLING"})", "Invalid island growth stage."},
        {R"({"visual":{"fogBasisPoints":10000.5}})", "Invalid integer field: fogBasisPoints"},
        {R"({"visual":{"lightBasisPoints":"7600"}})", "Invalid integer field: lightBasisPoints"},
        {R"({"visual":{"buildableRadiusBasisPoints":-1}})", "Invalid integer field: buildableRadiusBasisPoints"},
        {R"({"dataCompleteness":"SOME"})", "Invalid growth data completeness."},
    };
    for (const auto &row : rows) {
        try {
            (void)read(growthWith(row.patch));
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "decoded " << row.patch;
        } catch (const ApiFailure &failure) {
            EXPECT_EQ(failure.code(), "INVALID_ISLAND_GROWTH_DATA");
            // The message is compared whole, so rewording one in the reader breaks its row here.
            EXPECT_EQ(failure.message().toStdString(), row.message) << row.patch;
        }
    }
}

TEST(IslandGrowthDto, MalformedSignaturesAreDroppedAlone)
{
    // In row order after patching: current and forming stage are both GROWING, first with and then
    // without secondaryKind; secondaryKind is missing; it repeats the primary CO_CREATION;
    // SEEDLING as a milestone; a number as a kind; no current key; an unexpected key; a string in
    // place of the object.
    const char *dropped[] = {
        R"({"signature":{"current":{"milestoneStage":"GROWING"},"formingMilestoneStage":"GROWING"}})",
        R"({"signature":{"formingMilestoneStage":"GROWING","current":{"milestoneStage":"GROWING","secondaryKind":null,"primaryKind":"RESONANCE"}}})",
        R"({"signature":{"current":{"secondaryKind":null}}})",
        R"({"signature":{"current":{"secondaryKind":"CO_CREATION"}}})",
        R"({"signature":{"current":{"milestoneStage":"SEEDLING"}}})",
        R"({"signature":{"current":{"secondaryKind":3}}})",
        R"({"signature":{"current":null,"formingMilestoneStage":"SEEDLING"}})",
        R"({"signature":{"extra":1}})",
        R"({"signature":"BUDDING"})",
    };
    for (const char *patch : dropped) {
        const IslandGrowthProfile profile = read(growthWith(patch));
        // The rest of the profile must survive, so the stage is checked beside the dropped
        // signature.
        EXPECT_EQ(profile.stage, IslandGrowthStage::growing) << patch;
        EXPECT_FALSE(profile.signature) << patch;
    }
    // Without the secondaryKind key the key set is not exact; with null it is a signature alone.
    Json withoutKey = parseJsonText(kGrowth);
    withoutKey["signature"]["current"].erase("secondaryKind");
    EXPECT_FALSE(read(vantrel::test::asReceived(withoutKey)).signature);
    // The nulls are assigned directly because a merge patch would erase the keys, and the case
    // needs them present with null values.
    Json bothNull = parseJsonText(kGrowth);
    bothNull["signature"]["current"] = nullptr;
    bothNull["signature"]["formingMilestoneStage"] = nullptr;
    EXPECT_FALSE(read(vantrel::test::asReceived(bothNull)).signature);
    Json secondaryNull = parseJsonText(kGrowth);
    // An explicit null for secondaryKind is legal: the current milestone then has only a primary
    // kind, and a null forming stage does not invalidate it.
    secondaryNull["signature"]["current"]["secondaryKind"] = nullptr;
    secondaryNull["signature"]["formingMilestoneStage"] = nullptr;
    const IslandGrowthProfile single = read(vantrel::test::asReceived(secondaryNull));
    ASSERT_TRUE(single.signature);
    EXPECT_EQ(single.signature->current->secondaryKind, std::nullopt);
    EXPECT_EQ(single.signature->formingMilestoneStage, std::nullopt);
    // The patch erases the key here, so this covers a profile without any signature.
    EXPECT_FALSE(read(growthWith(R"({"signature":null})")).signature);
}

} // namespace
