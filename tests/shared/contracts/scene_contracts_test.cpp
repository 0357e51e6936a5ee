/*
 * Checks the JSON forms of two scene value types: edit capabilities, which are decoded and encoded
 * as five booleans, and a publication source, which is encoded as an action identity. Decoding
 * tolerates wrong types and wrong document shapes, while encoding is compared as exact text, so
 * key order and number format count.
 */
#include "shared/contracts/business_object_edit_capabilities.h"
#include "shared/contracts/scene_publication_source.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct CapabilitiesCase {
    const char *name;
    const char *json;
    // The table fills this by position, with changeSkin third and setAiLayoutAdjust fifth, so
    // reordering the fields of the struct would change what the rows expect.
    BusinessObjectEditCapabilities expected;
};

void PrintTo(const CapabilitiesCase &row, std::ostream *out)
{
    *out << row.name;
}

class EditCapabilitiesDecoding : public ::testing::TestWithParam<CapabilitiesCase> {};

TEST_P(EditCapabilitiesDecoding, OnlyTheBooleanTrueSetsAFlag)
{
    EXPECT_EQ(BusinessObjectEditCapabilities::fromJsonValue(Json::parse(GetParam().json)),
              GetParam().expected);
}

// An expected value of {} means all five flags are false. The text "true", the number 1 and null
// do not set a flag, and a document that is not an object decodes like an empty one, even an array
// of five true values.
INSTANTIATE_TEST_SUITE_P(
    Table, EditCapabilitiesDecoding,
    ::testing::Values(
        CapabilitiesCase{"all_true",
                         R"({"transform":true,"restoreTransform":true,"changeSkin":true,"setLock":true,"setAiLayoutAdjust":true})",
                         {true, true, true, true, true}},
        CapabilitiesCase{"some", R"({"changeSkin":true,"setLock":false})", {false, false, true, false, false}},
        CapabilitiesCase{"text_and_number", R"({"transform":"true","restoreTransform":1,"setAiLayoutAdjust":true})",
                         {false, false, false, false, true}},
        CapabilitiesCase{"null_member", R"({"transform":null})", {}},
        CapabilitiesCase{"empty_object", R"({})", {}},
        CapabilitiesCase{"array", R"([true,true,true,true,true])", {}},
        CapabilitiesCase{"boolean", "true", {}},
        CapabilitiesCase{"null", "null", {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST(EditCapabilities, EncodesTheFiveKeysInOrder)
{
    // Flags that are off are still written, so the five keys are present in every case here.
    EXPECT_EQ(BusinessObjectEditCapabilities::none().toJsonValue().dump(),
              R"({"transform":false,"restoreTransform":false,"changeSkin":false,"setLock":false,"setAiLayoutAdjust":false})");
    const BusinessObjectEditCapabilities some{.transform = true, .setLock = true};
    EXPECT_EQ(some.toJsonValue().dump(),
              R"({"transform":true,"restoreTransform":false,"changeSkin":false,"setLock":true,"setAiLayoutAdjust":false})");
    EXPECT_EQ(BusinessObjectEditCapabilities::fromJsonValue(some.toJsonValue()), some);
}

TEST(ScenePublicationSource, ActionIdentity)
{
    // A revision of 0 is an ordinary value and must be written, not left out as if unset.
    const ScenePublicationSource source{.sourceSceneVersion = 12, .sourcePlanRevision = 0};
    EXPECT_EQ(source.toActionIdentity().dump(), R"({"sourceSceneVersion":12,"sourcePlanRevision":0})");
    EXPECT_TRUE(source.toActionIdentity()["sourceSceneVersion"].is_number_integer());
}
