/*
 * Checks the path of a whole scene bundle from JSON through SceneBundleDto to the domain bundle.
 * decodeSceneBundleData reads the JSON and turns format errors into an ApiFailure, while type
 * failures pass through as SceneWireTypeError. The tests begin with a minimal bundle, change one
 * value and look at the outcome, or read a complete sample from disk. Others cover the rule that a
 * publication state must agree with the island and the projection beside it, and the merging of
 * furniture from two lists when mapping to the domain.
 */
#include "core/network/api_failure.h"
#include "features/island_scene_model/data/scene_bundle_data_decoder.h"
#include "features/island_scene_model/data/scene_bundle_dto.h"
#include "features/island_scene_model/data/scene_wire_type_error.h"
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

// A file that cannot be opened gives an empty string and no error, so callers have to check for an
// empty text themselves.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string fixtures = vantrel::test::sourcePathStd("tests/fixtures");

// The smallest bundle that is accepted. The camera, both sceneries and the unread summary may be
// empty objects, but they have to be present; the table further down removes or nulls some of them
// to show the failure.
Json minimalBundle()
{
    return Json::parse(R"({
        "island": {"id": "isl_1", "name": "初岚"},
        "sceneConfig": {"camera": {}},
        "scenery": {}, "aiScenery": {}, "unreadVoiceBubbleSummary": {},
        "updatedAt": "2026-03-01T08:00:00Z"})");
}

TEST(SceneBundleDto, MinimalBundleReadsWithEveryDefault)
{
    const auto dto = decodeSceneBundleData(minimalBundle());
    EXPECT_TRUE(dto.buildings.empty() && dto.decorations.empty() && dto.furniture.empty());
    EXPECT_TRUE(dto.voiceRooms.empty() && dto.assetManifest.empty());
    EXPECT_FALSE(dto.activeVoiceRoom);
    EXPECT_FALSE(dto.sceneGraph);
    EXPECT_FALSE(dto.sceneWorld);
    EXPECT_FALSE(dto.sceneWorldState);
    // A bundle that does not mention the pipeline is read as version 1 and not required.
    EXPECT_EQ(dto.sceneChangePipelineVersion, 1);
    EXPECT_FALSE(dto.sceneChangePipelineRequired);
    EXPECT_EQ(dto.island, (SceneIslandDto{"isl_1", "初岚", "standard", "active", "breeze", 0}));
    EXPECT_EQ(dto.sceneConfig, (SceneConfigDto{{"isometric", "soft_isometric", 1.0}, "low_poly_2_5d", "balanced"}));
    EXPECT_EQ(dto.scenery, (SceneSceneryDto{"sea_breeze_lowpoly", "breeze", "day", "spring"}));
    EXPECT_EQ(dto.unreadVoiceBubbleSummary, (UnreadVoiceBubbleSummaryDto{0, false}));
    EXPECT_TRUE(dto.aiScenery.effects.empty() && dto.aiScenery.ambientProps.empty());
    EXPECT_TRUE(dto.assetManifestDiagnostics.missingAssetKeys.empty());
    EXPECT_EQ(dto.island.debugString(),
              "SceneIslandDto(id: isl_1, name: 初岚, type: standard, status: active, weather: breeze, sceneVersion: 0)");

    const auto written = dto.toJson();
    EXPECT_TRUE(written.at("sceneGraph").is_null());
    EXPECT_TRUE(written.at("sceneWorld").is_null());
    EXPECT_TRUE(written.at("activeVoiceRoom").is_null());
    // An absent state is left out of the written JSON, unlike the graph and the projection, which
    // are written as null. A null state is a format error when read, so writing one would break
    // the round trip checked below.
    EXPECT_FALSE(written.contains("sceneWorldState"));
    // The time is written with milliseconds even though it was read without them.
    EXPECT_EQ(written.at("updatedAt"), "2026-03-01T08:00:00.000Z");
    EXPECT_EQ(SceneBundleDto::fromJson(written), dto);

    const auto bundle = dto.toDomain();
    EXPECT_EQ(bundle.island.id, QStringLiteral("isl_1"));
    EXPECT_EQ(bundle.config.performanceMode, QStringLiteral("balanced"));
    EXPECT_EQ(bundle.scenery.theme, QStringLiteral("sea_breeze_lowpoly"));
    EXPECT_FALSE(bundle.sceneGraph || bundle.sceneWorld || bundle.sceneWorldState);
}

// A type failure is a value of the wrong JSON type, a missing required one or a number out of
// range. A format error is a value of the right type whose content cannot be used, such as a date
// that does not parse.
enum class Outcome { accepted, typeFailure, formatError };

// A row may leave out the message and the check; then only the kind of outcome is compared.
struct BundleCase {
    const char *name;
    std::function<void(Json &)> change;
    Outcome outcome;
    const char *message = nullptr;                                 // the format error's text
    std::function<void(const SceneBundleDto &)> check = nullptr;   // for an accepted bundle
};

class BundleReading : public ::testing::TestWithParam<BundleCase> {};

// The data source sees format errors as INVALID_SCENE_BUNDLE_DATA and type failures unchanged.
TEST_P(BundleReading, TellsTypeFailuresFromFormatErrors)
{
    Json input = minimalBundle();
    GetParam().change(input);
    input = vantrel::test::asReceived(input);
    try {
        const auto dto = decodeSceneBundleData(input);
        // Reached only when decoding did not throw, so a row that expects a failure is caught
        // here. The handlers below do the same for the wrong kind of failure.
        ASSERT_EQ(GetParam().outcome, Outcome::accepted);
        if (GetParam().check) {
            GetParam().check(dto);
        }
    } catch (const ApiFailure &failure) {
        ASSERT_EQ(GetParam().outcome, Outcome::formatError) << failure.what();
        EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
        EXPECT_EQ(failure.code(), QStringLiteral("INVALID_SCENE_BUNDLE_DATA"));
        if (GetParam().message) {
            EXPECT_EQ(failure.message(), QString::fromUtf8(GetParam().message));
        }
    } catch (const SceneWireTypeError &error) {
        EXPECT_EQ(GetParam().outcome, Outcome::typeFailure) << error.what();
    }
}

// The hashes are well formed but belong to no projection, so this state only serves cases that
// must be refused.
Json published(std::int64_t sceneVersion)
{
    return {{"status", "PUBLISHED"}, {"sceneVersion", sceneVersion}, {"planRevision", 3},
            {"contentHash", std::string(64, 'a')}, {"surfaceContentHash", std::string(64, 'b')}};
}

// An unavailable state gives a reason in place of the revision and hashes, so it needs no
// projection beside it.
Json unavailable(std::int64_t sceneVersion)
{
    return {{"status", "UNAVAILABLE"}, {"sceneVersion", sceneVersion}, {"reason", "RESPONSE_BUDGET"}};
}

// The one message covers both a state for another scene version and a published state without a
// projection to match.
constexpr const char *identityMismatch = "Scene publication identity does not match the bundle.";

const auto noGraph = [](const SceneBundleDto &dto) { EXPECT_FALSE(dto.sceneGraph); };

// The minimal island has no sceneVersion and so counts as version 0, which is why states for
// version 0 match and those for 1 do not. A null list reads as empty, but a null element inside a
// list fails. Fractions are cut off, so 4.7 gives 4 and pipeline 2.9 gives 2. A graph that cannot
// be read is dropped without failing the bundle, whereas a state that cannot be read is a format
// error.
INSTANTIATE_TEST_SUITE_P(
    Table, BundleReading,
    ::testing::Values(
        BundleCase{"no_unread_summary", [](Json &b) { b.erase("unreadVoiceBubbleSummary"); }, Outcome::typeFailure},
        BundleCase{"ai_scenery_null", [](Json &b) { b["aiScenery"] = nullptr; }, Outcome::typeFailure},
        BundleCase{"camera_missing", [](Json &b) { b["sceneConfig"] = Json::object(); }, Outcome::typeFailure},
        BundleCase{"island_id_missing", [](Json &b) { b["island"].erase("id"); }, Outcome::typeFailure},
        BundleCase{"island_array", [](Json &b) { b["island"] = Json::array(); }, Outcome::typeFailure},
        BundleCase{"scene_version_huge", [](Json &b) { b["island"]["sceneVersion"] = 1e300; }, Outcome::typeFailure},
        BundleCase{"scene_version_fraction", [](Json &b) { b["island"]["sceneVersion"] = 4.7; }, Outcome::accepted,
                   nullptr, [](const SceneBundleDto &dto) { EXPECT_EQ(dto.island.sceneVersion, 4); }},
        BundleCase{"buildings_null", [](Json &b) { b["buildings"] = nullptr; }, Outcome::accepted},
        BundleCase{"buildings_null_element", [](Json &b) { b["buildings"] = Json::array({nullptr}); }, Outcome::typeFailure},
        BundleCase{"buildings_object", [](Json &b) { b["buildings"] = Json::object(); }, Outcome::typeFailure},
        BundleCase{"active_room_text", [](Json &b) { b["activeVoiceRoom"] = "vr_1"; }, Outcome::typeFailure},
        BundleCase{"pipeline_2_9", [](Json &b) { b["sceneChangePipelineVersion"] = 2.9; }, Outcome::accepted,
                   nullptr, [](const SceneBundleDto &dto) { EXPECT_EQ(dto.sceneChangePipelineVersion, 2); }},
        BundleCase{"pipeline_text", [](Json &b) { b["sceneChangePipelineVersion"] = "2"; }, Outcome::typeFailure},
        BundleCase{"required_text", [](Json &b) { b["sceneChangePipelineRequired"] = "true"; }, Outcome::typeFailure},
        BundleCase{"diagnostics_null", [](Json &b) { b["assetManifestDiagnostics"] = nullptr; }, Outcome::accepted},
        BundleCase{"diagnostics_number_key", [](Json &b) { b["assetManifestDiagnostics"] = {{"missingAssetKeys", {1}}}; },
                   Outcome::typeFailure},
        BundleCase{"effects_kept", [](Json &b) { b["aiScenery"]["effects"] = {1, "mist", nullptr}; }, Outcome::accepted,
                   nullptr, [](const SceneBundleDto &dto) { EXPECT_EQ(dto.aiScenery.effects.dump(), R"([1,"mist",null])"); }},
        BundleCase{"updated_at_word", [](Json &b) { b["updatedAt"] = "yesterday"; }, Outcome::formatError},
        BundleCase{"updated_at_missing", [](Json &b) { b.erase("updatedAt"); }, Outcome::typeFailure},
        BundleCase{"updated_at_number", [](Json &b) { b["updatedAt"] = 1772352000; }, Outcome::typeFailure},
        BundleCase{"graph_array", [](Json &b) { b["sceneGraph"] = Json::array(); }, Outcome::accepted, nullptr, noGraph},
        BundleCase{"graph_text", [](Json &b) { b["sceneGraph"] = "graph"; }, Outcome::accepted, nullptr, noGraph},
        BundleCase{"graph_broken", [](Json &b) { b["sceneGraph"] = {{"schemaVersion", 2}}; }, Outcome::accepted, nullptr, noGraph},
        BundleCase{"state_null", [](Json &b) { b["sceneWorldState"] = nullptr; }, Outcome::formatError,
                   "Scene publication state cannot be null."},
        BundleCase{"state_garbled", [](Json &b) { b["sceneWorldState"] = {{"status", "LIVE"}, {"sceneVersion", 0}}; },
                   Outcome::formatError, "Invalid scene publication identity."},
        BundleCase{"unavailable_same_version", [](Json &b) { b["sceneWorldState"] = unavailable(0); }, Outcome::accepted,
                   nullptr, [](const SceneBundleDto &dto) { EXPECT_TRUE(dto.sceneWorldState && !dto.sceneWorld); }},
        BundleCase{"unavailable_other_version", [](Json &b) { b["sceneWorldState"] = unavailable(1); },
                   Outcome::formatError, identityMismatch},
        BundleCase{"published_other_version", [](Json &b) { b["sceneWorldState"] = published(1); },
                   Outcome::formatError, identityMismatch},
        BundleCase{"published_without_projection", [](Json &b) { b["sceneWorldState"] = published(0); },
                   Outcome::formatError, identityMismatch},
        BundleCase{"broken_projection_dropped", [](Json &b) {
                       // The projection cannot be read and is dropped. An unavailable state
                       // expects none, so the bundle is still accepted.
                       b["sceneWorld"] = {{"schemaVersion", 9}};
                       b["sceneWorldState"] = unavailable(0);
                   }, Outcome::accepted, nullptr, [](const SceneBundleDto &dto) { EXPECT_FALSE(dto.sceneWorld); }},
        BundleCase{"broken_projection_published", [](Json &b) {
                       // The same projection is dropped here too, but a published state needs one
                       // to match. The bundle fails with the identity message, not with one about
                       // the projection.
                       b["sceneWorld"] = {{"schemaVersion", 9}};
                       b["sceneWorldState"] = published(0);
                   }, Outcome::formatError, identityMismatch},
        BundleCase{"element_format_kept_apart", [](Json &b) {
                       // A malformed interaction is no failure of the element.
                       b["buildings"] = Json::parse(R"([{"id":"b","islandId":"i","type":"t","name":"n",
                           "position":{},"size":{},"interaction":{"enabled":"yes"}}])");
                   }, Outcome::accepted}),
    [](const auto &info) { return std::string(info.param.name); });

// Type failures carry no message of the system's own, but name the value for whoever reads the log.
TEST(SceneBundleDto, TypeFailuresNameTheValue)
{
    // The message gives the type and field, and for list elements the index. In the second row the
    // empty object before the 3 draws no complaint; the message is about the number at index 1.
    const struct {
        const char *key;
        const char *valueText;
        const char *message;
    } rows[] = {
        {"buildings", "[null]", "SceneBundleDto.buildings[0]: missing"},
        {"decorations", R"([{}, 3])", "SceneBundleDto.decorations[1]: expected an object"},
        {"sceneChangePipelineVersion", R"("2")", "SceneBundleDto.sceneChangePipelineVersion: expected an integer"},
        {"sceneChangePipelineRequired", "1", "SceneBundleDto.sceneChangePipelineRequired: expected a boolean"},
        {"island", R"({"id": "isl_1"})", "SceneIslandDto.name: missing"},
    };
    for (const auto &row : rows) {
        Json input = minimalBundle();
        // The value replaces the whole entry of that name, so the island in the last row loses the
        // name it had in the minimal bundle.
        input[row.key] = vantrel::test::parseJsonText(row.valueText);
        try {
            (void)decodeSceneBundleData(input);
            // Records the failure and goes on, so that the remaining rows are still tried.
            ADD_FAILURE() << row.key << " accepted";
        } catch (const SceneWireTypeError &error) {
            EXPECT_STREQ(error.what(), row.message);
        }
    }
}

TEST(SceneBundleDataDecoder, ConvertsOnlyFormatErrors)
{
    // A root that is not an object is a format error, although an array in place of the island is
    // a type failure.
    try {
        (void)decodeSceneBundleData(Json::array());
        FAIL() << "accepted";
    } catch (const ApiFailure &failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("INVALID_SCENE_BUNDLE_DATA"));
        EXPECT_EQ(failure.message(), QStringLiteral("Expected JSON object."));
    }
    // The conversion can also be called directly, for an error raised outside the decoder; the
    // text of the error is kept as it is.
    const auto failure = invalidSceneBundleData(FormatError("Scene bundle response was empty."));
    EXPECT_EQ(failure.kind(), ApiFailureKind::invalidResponse);
    EXPECT_EQ(failure.message(), QStringLiteral("Scene bundle response was empty."));
}

// Reads a complete bundle and follows it into the domain, so that values which are set, and not
// just defaults, are seen at both stages.
TEST(SceneBundleDto, SampleBundleReadsAndMaps)
{
    const auto text = readFile(fixtures + "/scene_bundle/sample_bundle.json");
    // Stops here if the sample is missing. Otherwise an absent file would be compared as an empty
    // text below, and parsing it would throw.
    ASSERT_FALSE(text.empty());
    // The local service serves the same bundle.
    EXPECT_EQ(readFile(vantrel::test::sourcePathStd("tests/service/worlds/sample_scene_bundle.json")), text);

    const auto dto = decodeSceneBundleData(Json::parse(text));
    EXPECT_EQ(dto.buildings.size(), 3u);
    EXPECT_EQ(dto.sceneConfig.camera.preset, "soft_isometric");
    EXPECT_EQ(dto.scenery.timeOfDay, "evening");
    EXPECT_EQ(dto.scenery.season, "spring");
    EXPECT_EQ(dto.assetManifest[1].frameCount, 4);
    // The manifest may lack an asset that the scene uses; this only appears in the diagnostics,
    // and bench_wood is still the key of a furniture item below.
    EXPECT_EQ(dto.assetManifestDiagnostics.missingAssetKeys, std::vector<std::string>{"bench_wood"});
    EXPECT_TRUE(dto.assetManifestDiagnostics.invalidAssetUrlKeys.empty());
    EXPECT_EQ(dto.unreadVoiceBubbleSummary, (UnreadVoiceBubbleSummaryDto{3, true}));
    ASSERT_TRUE(dto.sceneGraph);
    EXPECT_EQ(dto.sceneGraph->zones.size(), 2u);
    ASSERT_TRUE(dto.sceneWorldState);
    EXPECT_FALSE(dto.sceneWorldState->isPublished());
    // The state is written back unchanged when there is one, in contrast to the minimal bundle,
    // where the key is left out.
    EXPECT_EQ(dto.toJson().at("sceneWorldState"), dto.sceneWorldState->toJson());

    const auto bundle = dto.toDomain();
    EXPECT_EQ(bundle.island.name, QStringLiteral("汀澜屿·初岚"));
    EXPECT_EQ(bundle.island.sceneVersion, 7);
    EXPECT_EQ(bundle.sceneChangePipelineVersion, 2);
    EXPECT_TRUE(bundle.sceneChangePipelineRequired);
    ASSERT_EQ(bundle.buildings.size(), 3);
    EXPECT_EQ(bundle.buildings[0].interaction->panel, SceneInteractionPanel::activities);
    EXPECT_TRUE(bundle.buildings[0].editCapabilities.setLock);
    EXPECT_FALSE(bundle.buildings[2].interaction); // malformed on the wire

    // Each item is reduced to a short text, so one comparison covers the membership and order of a
    // list and shows the difference when it fails.
    QStringList decorations, furniture;
    for (const auto &d : bundle.decorations)
        decorations << d.id;
    for (const auto &f : bundle.furniture)
        furniture << f.id + "/" + f.assetKey + "/" + f.category;
    EXPECT_EQ(decorations, QStringList({"dec_lamp_1", "dec_flowers"}));
    // The bench comes last because it was sent among the decorations with the furniture category;
    // mapping moves it behind the real furniture items. It is gone from the decorations above, so
    // it is not shown twice.
    EXPECT_EQ(furniture, QStringList({"fur_table_1/table_square/FURNITURE", "fur_chair_1/chair_wood/FURNITURE",
                                      "dec_bench_1/bench_wood/FURNITURE"}));
    EXPECT_EQ(bundle.furniture[2].layer, 1);

    ASSERT_EQ(bundle.voiceRooms.size(), 2);
    EXPECT_EQ(bundle.voiceRooms[0].capacity, 12);
    EXPECT_EQ(bundle.voiceRooms[0].interaction, SceneVoiceRoom::defaultInteraction());
    EXPECT_FALSE(bundle.voiceRooms[0].recentVoiceWarmth); // long expired
    EXPECT_EQ(bundle.voiceRooms[1].interaction->panel, SceneInteractionPanel::musicRoom);
    EXPECT_EQ(bundle.assetManifest.size(), 3);
    ASSERT_TRUE(bundle.sceneGraph);
    EXPECT_EQ(bundle.sceneGraph->constraints.protectedZoneIds, QStringList{"zone_shore"});
    EXPECT_TRUE(bundle.sceneGraph->zones[1].isProtected);
}

// Both inputs are short pairs that the test expands into full objects, so a row shows only what
// the merge depends on.
struct MergeCase {
    const char *name;
    const char *decorations; // JSON array of [id, category] pairs
    const char *furniture;   // JSON array of [id, assetKey] pairs
    QStringList expectedDecorations;
    QStringList expectedFurniture; // id/assetKey/category
};

class FurnitureMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(FurnitureMerge, MovesFurnitureCategoryDecorations)
{
    Json input = minimalBundle();
    input["decorations"] = Json::array();
    // Numbers the decorations by their place in the input. The asset key deco_0 or deco_1 in the
    // result then tells which of two entries with the same id was kept.
    int n = 0;
    for (const auto &pair : Json::parse(GetParam().decorations)) {
        input["decorations"].push_back({{"id", pair[0]}, {"islandId", "isl_1"}, {"type", "bench"},
                                        {"assetKey", "deco_" + std::to_string(n++)}, {"position", Json::object()},
                                        {"category", pair[1]}});
    }
    input["furniture"] = Json::array();
    for (const auto &pair : Json::parse(GetParam().furniture)) {
        input["furniture"].push_back({{"id", pair[0]}, {"islandId", "isl_1"}, {"type", "table"},
                                      {"assetKey", pair[1]}, {"position", Json::object()}});
    }
    const auto bundle = SceneBundleDto::fromJson(input).toDomain();
    QStringList decorations, furniture;
    for (const auto &d : bundle.decorations)
        decorations << d.id;
    for (const auto &f : bundle.furniture)
        furniture << f.id + "/" + f.assetKey + "/" + f.category;
    EXPECT_EQ(decorations, GetParam().expectedDecorations);
    EXPECT_EQ(furniture, GetParam().expectedFurniture);
}

// A category is trimmed, Unicode spaces such as U+3000 included, and compared without regard to
// case, but it must match in full: FURNITURES stays a decoration. Among furniture items the last
// one with an id wins and takes the place of the first, so f1, f2, f1 gives c, b. Among moved
// decorations the first wins, and a real furniture item wins over both. Decorations that stay may
// repeat an id, as d1 does.
INSTANTIATE_TEST_SUITE_P(
    Table, FurnitureMerge,
    ::testing::Values(
        MergeCase{"lower_case_padded", R"([["d1"," furniture "]])", "[]", {}, {"d1/deco_0/FURNITURE"}},
        MergeCase{"unicode_padded", R"([["d1","\u3000Furniture\t"]])", "[]", {}, {"d1/deco_0/FURNITURE"}},
        MergeCase{"furniture_item_wins", R"([["f1","FURNITURE"]])", R"([["f1","table_a"]])", {}, {"f1/table_a/FURNITURE"}},
        MergeCase{"later_item_replaces_in_place", "[]", R"([["f1","a"],["f2","b"],["f1","c"]])", {},
                  {"f1/c/FURNITURE", "f2/b/FURNITURE"}},
        MergeCase{"first_legacy_kept", R"([["d1","FURNITURE"],["d1","furniture"]])", "[]", {}, {"d1/deco_0/FURNITURE"}},
        MergeCase{"other_categories_stay", R"([["d1","FURNITURES"],["d2","lamp"],["d3",""],["d1","DECORATION"]])", "[]",
                  {"d1", "d2", "d3", "d1"}, {}},
        MergeCase{"items_then_legacy", R"([["d1","FURNITURE"],["d2","DECORATION"]])", R"([["f1","a"]])", {"d2"},
                  {"f1/a/FURNITURE", "d1/deco_0/FURNITURE"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Only 2 selects the second pipeline. Other integers, including the higher 3, map to 1, so a
// version this code does not know gets the older behaviour.
TEST(SceneBundleDto, PipelineVersionIsTwoOrOne)
{
    for (const auto &[wire, expected] : std::vector<std::pair<Json, int>>{{2, 2}, {1, 1}, {0, 1}, {3, 1}, {-2, 1}}) {
        Json input = minimalBundle();
        input["sceneChangePipelineVersion"] = wire;
        EXPECT_EQ(SceneBundleDto::fromJson(input).toDomain().sceneChangePipelineVersion, expected) << wire;
    }
}

TEST(SceneBundleDto, MappingRepeatsThePublicationCheck)
{
    Json input = minimalBundle();
    input["sceneWorldState"] = unavailable(0);
    auto dto = SceneBundleDto::fromJson(input);
    dto.island.sceneVersion = 5;
    EXPECT_THROW((void)dto.toDomain(), FormatError);
}

// A published state accepted with its own projection: the projection decoder's fixture carries
// the hashes it was made with.
TEST(SceneBundleDto, PublishedStateWithItsProjection)
{
    const auto projectionText = readFile(fixtures + "/scene_world/projection_full.json");
    const auto expectedText = readFile(fixtures + "/scene_world/expected.json");
    // Either file missing skips the test instead of failing it.
    if (projectionText.empty() || expectedText.empty())
        GTEST_SKIP() << "scene-world fixtures not present";
    // The revision and hashes are taken from the expected values and not written out here, so they
    // stay in step with the projection when the fixtures are regenerated.
    const auto expected = Json::parse(expectedText).at("projection_full");
    Json input = minimalBundle();
    input["sceneWorld"] = Json::parse(projectionText);
    // Version 0 is that of the minimal island, which the state has to match as well as the
    // projection.
    input["sceneWorldState"] = {{"status", "PUBLISHED"}, {"sceneVersion", 0},
                                {"planRevision", expected.at("planRevision")},
                                {"contentHash", expected.at("contentHash")},
                                {"surfaceContentHash", expected.at("surfaceContentHash")}};
    const auto dto = decodeSceneBundleData(input);
    ASSERT_TRUE(dto.sceneWorld);
    const auto bundle = dto.toDomain();
    EXPECT_EQ(bundle.sceneWorld, dto.sceneWorld); // the same object, not a copy
    EXPECT_TRUE(bundle.sceneWorldState->isPublished());

    // Only the surface hash is changed, still 64 characters long. The bundle is refused, so this
    // hash is compared with the projection and not merely checked for its form.
    input["sceneWorldState"]["surfaceContentHash"] = std::string(64, 'c');
    EXPECT_THROW((void)decodeSceneBundleData(input), ApiFailure);
}

} // namespace
