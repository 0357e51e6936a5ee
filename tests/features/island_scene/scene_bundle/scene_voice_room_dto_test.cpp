/*
 * Covers reading a voice room from JSON, mapping it to the domain and writing it back, together
 * with the voice warmth value that expires. Rooms follow the strict rule that a wrong type raises
 * SceneWireTypeError. Warmth is lenient: a value it cannot accept reads as absent. An accepted
 * warmth is judged again at mapping time, where it survives only if its expiry lies inside a
 * window after the given moment.
 */
#include "features/island_scene_model/data/scene_voice_room_dto.h"
#include "features/island_scene_model/data/scene_wire_type_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono;

// Carries the required keys only; capacity, participants, interaction and the rest are left to
// their defaults.
const char *minimalRoom =
    R"({"id":"r1","islandId":"i1","name":"夜谈","status":"OPEN","assetKey":"room_a","position":{}})";

Json room(const char *key, const Json &value)
{
    Json object = Json::parse(minimalRoom);
    object[key] = value;
    return vantrel::test::asReceived(object);
}

// Dereferences the parse result without a check, so pass only texts that are known to parse.
SceneInstant at(const char *iso)
{
    return parseSceneIsoDateTime(iso)->instant;
}

TEST(SceneVoiceRoomDto, MinimalRoomMapsWithEveryDefault)
{
    const auto dto = SceneVoiceRoomDto::fromJson(Json::parse(minimalRoom));
    const auto mapped = dto.toDomain();
    EXPECT_EQ(mapped.position.x, 0.0);
    EXPECT_EQ(mapped.rotation, 0.0);
    EXPECT_EQ(mapped.capacity, 8);
    EXPECT_FALSE(mapped.hasPassword);
    EXPECT_EQ(mapped.activeParticipantCount, 0);
    EXPECT_TRUE(mapped.participants.isEmpty());
    // The room had no interaction, so the mapping supplies the default one. The DTO itself stays
    // empty, which is why the written JSON below has null and the round trip compares equal.
    EXPECT_EQ(mapped.interaction, SceneVoiceRoom::defaultInteraction());
    EXPECT_EQ(mapped.interaction->label, QStringLiteral("进入语音房"));
    EXPECT_EQ(mapped.interaction->action, SceneInteractionAction::voiceRoom);
    EXPECT_FALSE(mapped.recentVoiceWarmth);

    const auto written = dto.toJson();
    EXPECT_TRUE(written.at("recentVoiceWarmth").is_null());
    EXPECT_TRUE(written.at("interaction").is_null());
    EXPECT_EQ(written.at("capacity").dump(), "8");
    EXPECT_EQ(SceneVoiceRoomDto::fromJson(written), dto);
    EXPECT_EQ(dto.debugString().rfind("SceneVoiceRoomDto(id: r1", 0), 0u);
}

TEST(SceneVoiceRoomDto, ReadsParticipantsCountsAndInteractions)
{
    Json object = Json::parse(minimalRoom);
    // A fractional capacity is cut, not rounded: 12.7 becomes 12.
    object["capacity"] = 12.7;
    // The first participant has no avatarMediaId, which is allowed and maps to an empty optional.
    object["participants"] = Json::parse(R"([{"id":"u1","displayName":"阿岚"},
                                             {"id":"u2","displayName":"小汀","avatarMediaId":"m2"}])");
    const auto dto = SceneVoiceRoomDto::fromJson(object);
    EXPECT_EQ(dto.capacity, 12);
    const auto mapped = dto.toDomain();
    ASSERT_EQ(mapped.participants.size(), 2);
    EXPECT_FALSE(mapped.participants[0].avatarMediaId);
    EXPECT_EQ(mapped.participants[1].avatarMediaId, QStringLiteral("m2"));
    EXPECT_EQ(dto.participants[0].debugString(),
              "SceneVoiceRoomParticipantDto(id: u1, displayName: 阿岚, avatarMediaId: null)");

    // A null interaction counts as absent and gets the default.
    EXPECT_EQ(SceneVoiceRoomDto::fromJson(room("interaction", nullptr)).toDomain().interaction,
              SceneVoiceRoom::defaultInteraction());
    // An interaction that is present but incomplete is dropped and does not fall back to the
    // default, so a broken value never turns into a working entry button.
    EXPECT_FALSE(SceneVoiceRoomDto::fromJson(room("interaction", Json::parse(R"({"enabled":true})")))
                     .toDomain()
                     .interaction);
}

TEST(SceneVoiceRoomDto, TypeFailures)
{
    // One bad participant refuses the whole room, whether it lacks a displayName or is not an
    // object. The other rows put a wrong type, or null, in a field of the room itself.
    for (const auto &object : {room("participants", Json::parse(R"([{"id":"u1"}])")),
                               room("participants", Json::parse("[1]")), room("participants", "u1"),
                               room("status", nullptr), room("capacity", "8"),
                               room("hasPassword", 0)}) {
        EXPECT_THROW((void)SceneVoiceRoomDto::fromJson(object), SceneWireTypeError) << object.dump();
    }
}

struct WarmthCase {
    const char *name;
    std::string json;
    bool read;
};

class WarmthReading : public ::testing::TestWithParam<WarmthCase> {};

// Refusal is an empty result and not an exception, so each row needs just a yes or no.
TEST_P(WarmthReading, RequiresOneKeyAndAUtcInstant)
{
    EXPECT_EQ(SceneVoiceWarmthDto::fromJsonValue(Json::parse(GetParam().json)).has_value(), GetParam().read);
}

// The text must end in a capital Z and contain a time. An offset is refused here although the date
// parser can read one, and a second key spoils an otherwise good object. Shorter notations stay
// valid: no separators, or no seconds.
INSTANTIATE_TEST_SUITE_P(
    Table, WarmthReading,
    ::testing::Values(
        WarmthCase{"utc", R"({"expiresAt":"2026-03-01T10:00:00.000Z"})", true},
        WarmthCase{"basic_notation", R"({"expiresAt":"20260301T100000Z"})", true},
        WarmthCase{"minutes_only", R"({"expiresAt":"2026-03-01T10:00Z"})", true},
        WarmthCase{"second_key", R"({"expiresAt":"2026-03-01T10:00:00Z","roomId":"r1"})", false},
        WarmthCase{"offset", R"({"expiresAt":"2026-03-01T10:00:00+08:00"})", false},
        WarmthCase{"lower_case_z", R"({"expiresAt":"2026-03-01T10:00:00z"})", false},
        WarmthCase{"no_zone", R"({"expiresAt":"2026-03-01T10:00:00"})", false},
        WarmthCase{"date_only", R"({"expiresAt":"2026-03-01Z"})", false},
        WarmthCase{"impossible_date", R"({"expiresAt":"2026-02-30T10:00:00Z"})", false},
        WarmthCase{"word", R"({"expiresAt":"soonZ"})", false},
        WarmthCase{"number", R"({"expiresAt":1772359200})", false},
        WarmthCase{"other_key", R"({"expires":"2026-03-01T10:00:00Z"})", false},
        WarmthCase{"text", R"("2026-03-01T10:00:00Z")", false},
        WarmthCase{"null", "null", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SceneVoiceWarmthDto, WindowOfTheMappingTime)
{
    const auto now = at("2026-03-01T10:00:00Z");
    const auto warmth = [](const char *iso) { return SceneVoiceWarmthDto{parseSceneIsoDateTime(iso)->instant}; };
    // The window is open at the start and closed at the end. One microsecond ahead is warm and
    // zero is not; 10:00 to 12:05 is 125 minutes, or 7500 s, and still counts, while one second
    // more does not.
    EXPECT_TRUE(warmth("2026-03-01T10:10:00Z").toDomain(now));
    EXPECT_TRUE(warmth("2026-03-01T10:00:00.000001Z").toDomain(now));
    EXPECT_TRUE(warmth("2026-03-01T12:05:00Z").toDomain(now)); // exactly 7500 s
    EXPECT_FALSE(warmth("2026-03-01T12:05:01Z").toDomain(now));
    EXPECT_FALSE(warmth("2026-03-01T10:00:00Z").toDomain(now));
    EXPECT_FALSE(warmth("2026-03-01T09:59:00Z").toDomain(now));

    // Mapping reads the real clock: 600 s ahead is warm, 7501 s ahead is not.
    const auto realNow = floor<microseconds>(system_clock::now());
    EXPECT_TRUE((SceneVoiceWarmthDto{realNow + seconds(600)}.toDomain()));
    EXPECT_FALSE((SceneVoiceWarmthDto{realNow + seconds(7501)}.toDomain()));
}

TEST(SceneVoiceWarmthDto, WritesMillisecondsAndMicrosecondsWhenPresent)
{
    const auto written = [](const char *iso) {
        return SceneVoiceWarmthDto::toJsonValue(SceneVoiceWarmthDto{at(iso)}).dump();
    };
    // Milliseconds are always written, even when zero; six digits appear only when there are
    // microseconds to show.
    EXPECT_EQ(written("2026-03-01T10:00:00Z"), R"({"expiresAt":"2026-03-01T10:00:00.000Z"})");
    EXPECT_EQ(written("2026-03-01T10:00:00.25Z"), R"({"expiresAt":"2026-03-01T10:00:00.250Z"})");
    // The seventh digit is cut off: rounding .1234567 would have given .123457.
    EXPECT_EQ(written("2026-03-01T10:00:00.1234567Z"), R"({"expiresAt":"2026-03-01T10:00:00.123456Z"})");
    EXPECT_TRUE(SceneVoiceWarmthDto::toJsonValue(std::nullopt).is_null());
    // Equality compares instants, not the written zone: 18:00 at +08:00 is 10:00 UTC.
    EXPECT_EQ(at("2026-03-01T18:00:00+08:00"), at("2026-03-01T10:00:00Z"));
}

} // namespace
