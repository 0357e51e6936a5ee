/*
 * Checks how SceneInteractionDto reads an interaction from JSON, converts it to the domain and
 * writes it back. Reading has three results: no value for JSON null, a value marked invalid for
 * malformed input, and a valid value. The table drives each input through reading, and non-null
 * ones through conversion and writing too. Two separate tests cover the mapped fields and the
 * values that are written as null.
 */
#include "features/island_scene_model/data/scene_interaction_dto.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;

// Here none means an empty optional, while invalid means an optional that holds a value whose
// isValid is false. Keeping them apart lets a caller tell an absent interaction from a broken one.
enum class Outcome { none, invalid, valid };

// The input is kept as JSON text and parsed in the test, so each row shows exactly what is read.
struct InteractionCase {
    const char *name;
    std::string json;
    Outcome outcome;
};

// Repeats a whole UTF-8 string, so times counts characters and not bytes. Eighty copies of U+1F3DD
// take 320 bytes or 160 UTF-16 units and are still accepted, while 81 are not, so the label limit
// is counted in code points.
std::string repeat(const char *unit, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

// Everything except the label is valid, so the label alone decides the result. It is pasted in
// without escaping, so a quote or backslash in it would change the JSON around it.
std::string labelled(const std::string &label)
{
    return R"({"enabled":true,"action":"SHOW_INFO","label":")" + label + R"("})";
}

class InteractionReading : public ::testing::TestWithParam<InteractionCase> {};

// Malformed input has to come back as a marked value; an exception from the reader would fail the
// row.
TEST_P(InteractionReading, TellsNoneInvalidAndValidApart)
{
    const auto result = SceneInteractionDto::fromJsonValue(Json::parse(GetParam().json));
    switch (GetParam().outcome) {
    case Outcome::none:
        EXPECT_FALSE(result.has_value());
        break;
    case Outcome::invalid:
        // Asserted because the next lines dereference the optional, which must not happen when it
        // is empty.
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(result->isValid);
        EXPECT_FALSE(result->toDomain().has_value());
        EXPECT_TRUE(SceneInteractionDto::toJsonValue(result).is_null());
        break;
    // The round trip is compared as nlohmann::json, which sorts its keys. With the
    // order-preserving type, the key_order_free row could differ merely by the order of its
    // members.
    case Outcome::valid:
        ASSERT_TRUE(result.has_value());
        EXPECT_TRUE(result->isValid);
        EXPECT_TRUE(result->toDomain().has_value());
        // An accepted object writes back to the same keys and values (in the writer's order).
        EXPECT_EQ(nlohmann::json::parse(SceneInteractionDto::toJsonValue(result).dump()),
                  nlohmann::json::parse(GetParam().json));
        break;
    }
}

// The rows fix a strict shape: a panel is required with OPEN_PANEL and forbidden otherwise,
// unknown keys are refused, and no type is converted, so neither 1 nor "true" serves as a boolean.
// Labels may contain a blank inside but not at either end, where U+3000 and U+FEFF count as blanks
// too.
INSTANTIATE_TEST_SUITE_P(
    Table, InteractionReading,
    ::testing::Values(
        InteractionCase{"voice_room", R"({"enabled":true,"action":"VOICE_ROOM","label":"进入语音房"})", Outcome::valid},
        InteractionCase{"disabled_info", R"({"enabled":false,"action":"SHOW_INFO","label":"进入语音房"})", Outcome::valid},
        InteractionCase{"panel_text_chat", R"({"enabled":true,"action":"OPEN_PANEL","label":"聊天","panel":"TEXT_CHAT"})", Outcome::valid},
        InteractionCase{"key_order_free", R"({"label":"看看","action":"SHOW_INFO","enabled":true})", Outcome::valid},
        InteractionCase{"panel_without_open_panel", R"({"enabled":false,"action":"SHOW_INFO","label":"进入语音房","panel":"MEMBERS"})", Outcome::invalid},
        InteractionCase{"open_panel_without_panel", R"({"enabled":true,"action":"OPEN_PANEL","label":"成员"})", Outcome::invalid},
        InteractionCase{"unknown_panel", R"({"enabled":true,"action":"OPEN_PANEL","label":"成员","panel":"SHOP"})", Outcome::invalid},
        InteractionCase{"panel_null", R"({"enabled":true,"action":"OPEN_PANEL","label":"成员","panel":null})", Outcome::invalid},
        InteractionCase{"extra_key", R"({"enabled":true,"action":"VOICE_ROOM","label":"进入","note":1})", Outcome::invalid},
        InteractionCase{"missing_enabled", R"({"action":"VOICE_ROOM","label":"进入"})", Outcome::invalid},
        InteractionCase{"lower_case_action", R"({"enabled":true,"action":"voice_room","label":"进入"})", Outcome::invalid},
        InteractionCase{"numeric_action", R"({"enabled":true,"action":1,"label":"进入"})", Outcome::invalid},
        InteractionCase{"enabled_text", R"({"enabled":"true","action":"VOICE_ROOM","label":"进入"})", Outcome::invalid},
        InteractionCase{"enabled_number", R"({"enabled":1,"action":"VOICE_ROOM","label":"进入"})", Outcome::invalid},
        InteractionCase{"label_leading_blank", labelled(" 进入"), Outcome::invalid},
        InteractionCase{"label_trailing_ideographic_space", labelled("进入\u3000"), Outcome::invalid},
        InteractionCase{"label_trailing_bom", labelled("进入\uFEFF"), Outcome::invalid},
        InteractionCase{"label_inner_blank", labelled("进 入"), Outcome::valid},
        InteractionCase{"label_empty", labelled(""), Outcome::invalid},
        InteractionCase{"label_80", labelled(repeat("岛", 80)), Outcome::valid},
        InteractionCase{"label_81", labelled(repeat("岛", 81)), Outcome::invalid},
        InteractionCase{"label_80_astral", labelled(repeat("\U0001F3DD", 80)), Outcome::valid},
        InteractionCase{"label_81_astral", labelled(repeat("\U0001F3DD", 81)), Outcome::invalid},
        InteractionCase{"label_number", R"({"enabled":true,"action":"SHOW_INFO","label":5})", Outcome::invalid},
        InteractionCase{"null", "null", Outcome::none},
        InteractionCase{"array", "[]", Outcome::invalid},
        InteractionCase{"text", R"("VOICE_ROOM")", Outcome::invalid}),
    [](const auto &info) { return std::string(info.param.name); });

// Follows one OPEN_PANEL interaction into the domain, since that is the action that carries a
// panel, and fixes the text form of the enums as type name, dot, value name.
TEST(SceneInteractionDto, MapsToTheDomainWithItsPanel)
{
    const auto dto = SceneInteractionDto::fromJsonValue(
        Json::parse(R"({"enabled":true,"action":"OPEN_PANEL","label":"音乐","panel":"MUSIC_ROOM"})"));
    const auto interaction = dto->toDomain();
    ASSERT_TRUE(interaction.has_value());
    EXPECT_TRUE(interaction->enabled);
    EXPECT_EQ(interaction->action, SceneInteractionAction::openPanel);
    EXPECT_EQ(interaction->label, QStringLiteral("音乐"));
    EXPECT_EQ(interaction->panel, SceneInteractionPanel::musicRoom);
    EXPECT_EQ(debugString(SceneInteractionAction::voiceRoom), "SceneInteractionAction.voiceRoom");
    EXPECT_EQ(debugString(SceneInteractionPanel::musicRoom), "SceneInteractionPanel.musicRoom");
}

// Absent and invalid values both become null, so the difference between them is lost on writing:
// reading that null back gives no value.
TEST(SceneInteractionDto, WritesNoneAndTheInvalidMarkerAsNull)
{
    EXPECT_TRUE(SceneInteractionDto::toJsonValue(std::nullopt).is_null());
    EXPECT_TRUE(SceneInteractionDto::toJsonValue(SceneInteractionDto::invalid()).is_null());
    // A hand-built value that claims validity but breaks the panel rule is not written either.
    SceneInteractionDto broken{true, SceneInteractionAction::showInfo, "看看", SceneInteractionPanel::members, true};
    // SHOW_INFO must not carry a panel, so the writer has to check the fields themselves and not
    // rely on the flag.
    EXPECT_TRUE(SceneInteractionDto::toJsonValue(broken).is_null());
}

} // namespace
