/*
 * Exercises the publication state that goes with a scene bundle: reading it from JSON, writing it
 * back and matching it against a bundle version and a projection. Reading checks only that the
 * fields are well formed, with one message for a bad state and another for a bad identity.
 * Validation comes afterwards and compares the parsed identity with a decoded projection. The
 * mismatch tests therefore start from values that parse, so that the refusal comes from
 * validation.
 */
#include "features/island_scene_model/domain/scene_world/scene_world_projection.h"
#include "features/island_scene_model/domain/scene_world/scene_world_public_state.h"
#include "features/island_scene/scene_world/scene_world_fixture.h"

#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

// Returns the message of the FormatError raised by parsing, or an empty string when the value is
// accepted. Another exception type is not caught and fails the calling test.
std::string failureOf(const Json &value)
{
    try {
        (void)SceneWorldPublicState::fromJson(vantrel::test::asReceived(value));
    } catch (const FormatError &error) {
        return error.what();
    }
    return {};
}

// Builds a PUBLISHED state whose identity is taken from the projection, so it validates until a
// test changes one field. Without a surface, a well-formed hash of 64 letters is filled in, which
// lets the state parse and leaves the refusal to validate.
Json publishedFor(const SceneWorldProjection &projection, std::int64_t sceneVersion)
{
    return {{"status", "PUBLISHED"},
            {"sceneVersion", sceneVersion},
            {"planRevision", projection.planRevision()},
            {"contentHash", projection.contentHash().toStdString()},
            {"surfaceContentHash", projection.visualSurface() ? projection.visualSurface()->contentHash.toStdString()
                                                              : std::string(64, 'a')}};
}

TEST(SceneWorldPublicState, ReadsBothShapesAndRoundTrips)
{
    // JSON null means that no state was sent and gives an empty optional; other values that are
    // not objects are errors.
    EXPECT_FALSE(SceneWorldPublicState::fromJson(Json()));

    const auto unavailable = SceneWorldPublicState::fromJson(
        Json::parse(R"({"status":"UNAVAILABLE","sceneVersion":0,"reason":"RESPONSE_BUDGET","planRevision":"ignored"})"));
    ASSERT_TRUE(unavailable);
    EXPECT_FALSE(unavailable->isPublished());
    EXPECT_EQ(unavailable->reason(), QString("RESPONSE_BUDGET"));
    // The planRevision in the input is a string, which a published state could not hold. An
    // unavailable state does not read it, so it neither fails nor reappears in the output.
    EXPECT_FALSE(unavailable->planRevision());
    // Comparing the text fixes the key order too, which a comparison of JSON values need not do.
    EXPECT_EQ(unavailable->toJson().dump(), R"({"status":"UNAVAILABLE","sceneVersion":0,"reason":"RESPONSE_BUDGET"})");
    EXPECT_EQ(SceneWorldPublicState::fromJson(unavailable->toJson()), unavailable);

    const std::string hash(64, 'c');
    const auto published = SceneWorldPublicState::fromJson(Json{{"status", "PUBLISHED"}, {"sceneVersion", 5},
                                                                {"planRevision", 9}, {"contentHash", hash},
                                                                {"surfaceContentHash", hash}, {"reason", 1}});
    ASSERT_TRUE(published);
    EXPECT_TRUE(published->isPublished());
    EXPECT_EQ(published->planRevision(), 9);
    // The input held the number 1 as its reason. That field belongs to the other shape, so it is
    // ignored here and left out when writing.
    EXPECT_FALSE(published->reason());
    EXPECT_EQ(published->toJson().dump(),
              "{\"status\":\"PUBLISHED\",\"sceneVersion\":5,\"planRevision\":9,\"contentHash\":\"" + hash +
                  "\",\"surfaceContentHash\":\"" + hash + "\"}");
    EXPECT_EQ(SceneWorldPublicState::fromJson(published->toJson()), published);
}

TEST(SceneWorldPublicState, RefusesBadStateAndIdentity)
{
    const std::string state = "Invalid scene publication state.";
    const std::string identity = "Invalid scene publication identity.";
    const std::string hash(64, 'c');
    // The state message covers a value that is not an object, or a sceneVersion that is missing,
    // negative or not an integer; 1.0 counts as a float. Once the version is good, a missing or
    // unknown status or reason gives the identity message.
    const struct {
        const char *json;
        std::string message;
    } cases[] = {
        {R"({"status":"UNAVAILABLE","sceneVersion":-1,"reason":"RESPONSE_BUDGET"})", state},
        {R"({"status":"UNAVAILABLE","sceneVersion":"1","reason":"RESPONSE_BUDGET"})", state},
        {R"({"status":"UNAVAILABLE","sceneVersion":1.0,"reason":"RESPONSE_BUDGET"})", state},
        {R"({"status":"PUBLISHED","planRevision":1})", state},
        {R"([1])", state},
        {R"("PUBLISHED")", state},
        {R"({"status":"UNAVAILABLE","sceneVersion":1,"reason":"OTHER"})", identity},
        {R"({"status":"UNAVAILABLE","sceneVersion":1})", identity},
        {R"({"status":"DRAFT","sceneVersion":1})", identity},
        {R"({"sceneVersion":1})", identity},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(failureOf(Json::parse(c.json)), c.message) << c.json;
    }
    // Parsed from text, as the service sends it: a non-negative integer is stored unsigned.
    const std::string publishedText = R"({"status":"PUBLISHED","sceneVersion":1,"planRevision":1,"contentHash":")"
                                      + hash + R"(","surfaceContentHash":")" + hash + R"("})";
    const Json published = vantrel::test::parseJsonText(publishedText);
    // The unedited value must be accepted first, so that each refusal below is due to the one
    // field its row replaces.
    EXPECT_EQ(failureOf(published), "");
    // Values are kept as JSON text so that parsing decides their number kind, and strings carry
    // their own quotes. Hashes need 64 characters and no capitals; a plan revision must be an
    // integer from 1 up to the signed 64-bit maximum. The row with 9223372036854775808 is one
    // above that maximum and would fit only an unsigned type.
    const struct {
        const char *key;
        std::string valueText;
    } rows[] = {
        {"contentHash", '"' + std::string(64, 'C') + '"'},
        {"surfaceContentHash", '"' + std::string(63, 'c') + '"'},
        {"planRevision", "0"},
        {"planRevision", "-1"},
        {"planRevision", "1.0"},
        {"planRevision", "9223372036854775808"},
        {"contentHash", "null"},
    };
    for (const auto &row : rows) {
        // Each row edits a fresh copy, so changes do not pile up.
        Json broken = published;
        broken[row.key] = vantrel::test::parseJsonText(row.valueText);
        EXPECT_EQ(failureOf(broken), identity) << broken.dump();
    }
    // Zero is a valid scene version, unlike a plan revision, which starts at 1.
    Json zeroScene = published;
    zeroScene["sceneVersion"] = vantrel::test::parseJsonText("0");
    EXPECT_EQ(failureOf(zeroScene), "");
}

TEST(SceneWorldPublicState, ValidatesAgainstTheBundleVersionAndProjection)
{
    const std::string mismatch = "Scene publication identity does not match the bundle.";
    // Passes only if validate throws a FormatError with the mismatch text. Returning normally is
    // recorded as a failure, and the test carries on with its remaining cases.
    const auto expectMismatch = [&](const SceneWorldPublicState &s, std::int64_t version,
                                    const SceneWorldProjection *projection) {
        try {
            s.validate(version, projection);
            ADD_FAILURE() << "validated";
        } catch (const FormatError &error) {
            EXPECT_EQ(error.what(), mismatch);
        }
    };

    const auto unavailable = *SceneWorldPublicState::fromJson(
        Json::parse(R"({"status":"UNAVAILABLE","sceneVersion":0,"reason":"RESPONSE_BUDGET"})"));
    EXPECT_NO_THROW(unavailable.validate(0, nullptr));
    // The version is compared even when nothing is published, so 0 against 1 fails without a
    // projection.
    expectMismatch(unavailable, 1, nullptr);

    const SceneWorldProjectionPtr full = decodeSceneWorldProjection(sceneWorldFixture("projection_full"));
    const auto published = *SceneWorldPublicState::fromJson(publishedFor(*full, 7));
    // An unavailable state has no identity to compare, so it is accepted with a projection as well
    // as without one.
    EXPECT_NO_THROW(unavailable.validate(0, full.get()));
    EXPECT_NO_THROW(published.validate(7, full.get()));
    expectMismatch(published, 8, full.get());
    // A published state needs a projection to match; with the right version but no projection it
    // is refused.
    expectMismatch(published, 7, nullptr);

    const SceneWorldProjectionPtr other = decodeSceneWorldProjection(sceneWorldFixture("projection_schema1"));
    // The version still matches, so the refusal comes from the identity of the other projection.
    expectMismatch(published, 7, other.get());

    Json wrongSurface = publishedFor(*full, 7);
    // Still 64 lowercase characters, so parsing accepts it and only the comparison with the
    // surface's own hash can fail.
    wrongSurface["surfaceContentHash"] = std::string(64, 'e');
    expectMismatch(*SceneWorldPublicState::fromJson(wrongSurface), 7, full.get());
    Json wrongRevision = publishedFor(*full, 7);
    // Adding one keeps the revision positive and therefore parseable, while the hashes still
    // match. This isolates the revision check.
    wrongRevision["planRevision"] = full->planRevision() + 1;
    expectMismatch(*SceneWorldPublicState::fromJson(wrongRevision), 7, full.get());

    // Plan revision and content hash match, but the projection carries no visual surface.
    const SceneWorldProjectionPtr plain = decodeSceneWorldProjection(sceneWorldFixture("projection_plain"));
    expectMismatch(*SceneWorldPublicState::fromJson(publishedFor(*plain, 3)), 3, plain.get());
}

} // namespace
