// The saved-version decoders from JSON text: exactly the listed keys, identifiers, titles counted
// in code points, dates, and the bounds of both lists, each failing with its own message.

#include "features/island_scene/scene_patches/domain/island_scene_authoring_models.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vantrel::test::asReceived;
using vantrel::test::parseJsonText;

// Runs the saved-version decoders over two valid documents and over copies with one thing changed.
// A helper parses and edits the copy, another turns the decoder's outcome into a string, and the
// tables compare that string with the expected message. The list tests build their input from the
// same documents, so a failure there comes from the count, the container or the one element broken
// by hand.
constexpr const char *kVersion =
    R"({"id":"ssv_1","sceneVersionId":"sv_1","title":"雨夜港口","createdAt":"2026-03-07T23:30:00+08:00"})";
// The two decided fields are null but present, since a request without the decidedAt key is
// refused.
constexpr const char *kRequest = R"({"id":"svr_1","sceneVersionId":"sv_abc","requestedByUserId":"usr_3","status":"PENDING",
  "decidedByUserId":null,"decidedAt":null,"createdAt":"2026-03-07T08:00:00Z"})";

// Gives the message of the FormatError, or the word accepted, so that passing and failing cases
// fit in one table. An exception of another type is not caught and fails the test.
std::string refusal(const std::function<void()> &read)
{
    try {
        read();
    } catch (const FormatError &error) {
        return error.what();
    }
    return "accepted";
}

Json edited(const char *text, const std::function<void(Json &)> &edit)
{
    Json value = parseJsonText(text);
    edit(value);
    return asReceived(value);
}

// The unit is a whole UTF-8 sequence, so times counts characters and not bytes: 120 of the emoji
// make 480 bytes.
std::string repeated(const char *unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

TEST(IslandSceneSavedVersionDecoders, ReadTheListedKeysAndConvertDatesToUtc)
{
    const IslandSceneSavedVersion version = decodeIslandSceneSavedVersion(parseJsonText(kVersion));
    EXPECT_EQ(version.id, QStringLiteral("ssv_1"));
    EXPECT_EQ(version.title, QStringLiteral("雨夜港口"));
    // 23:30 at +08:00 is 15:30 UTC. QDateTime equality compares instants and would hold for an
    // unconverted offset as well, so the next line checks the time spec on its own.
    EXPECT_EQ(version.createdAt, QDateTime(QDate(2026, 3, 7), QTime(15, 30), Qt::UTC));
    EXPECT_EQ(version.createdAt.timeSpec(), Qt::UTC);

    const IslandSceneSavedVersionRequest request = decodeIslandSceneSavedVersionRequest(parseJsonText(kRequest));
    EXPECT_EQ(request.sceneVersionId, QStringLiteral("sv_abc"));
    EXPECT_EQ(request.status, IslandSceneSavedVersionRequestStatus::pending);
}

TEST(IslandSceneSavedVersionDecoders, EachBrokenObjectFailsWithItsMessage)
{
    // The limits are tested from both sides. 120 emoji are 240 UTF-16 units and still pass, so
    // titles are counted in code points, and 121 characters fail. Identifiers pass at 128 and fail
    // at 129. A decidedAt of 5 is accepted although a missing decidedAt is not: the key is
    // required, while this value is not refused.
    const struct {
        const char *name;
        const char *base;
        std::function<void(Json &)> edit;
        std::string expected;
    } cases[] = {
        {"a version with an extra key", kVersion, [](Json &v) { v["note"] = "x"; }, "Invalid scene authoring fields."},
        {"a version without sceneVersionId", kVersion, [](Json &v) { v.erase("sceneVersionId"); }, "Invalid scene authoring fields."},
        {"a version that is a list", kVersion, [](Json &v) { v = Json::array(); }, "Invalid scene authoring data."},
        {"120 code points outside the basic plane", kVersion, [](Json &v) { v["title"] = repeated("😀", 120); }, "accepted"},
        {"121 code points", kVersion, [](Json &v) { v["title"] = repeated("岛", 121); }, "Invalid saved scene title."},
        {"an empty title", kVersion, [](Json &v) { v["title"] = ""; }, "Invalid saved scene title."},
        {"an id of 128 units", kVersion, [](Json &v) { v["id"] = repeated("a", 128); }, "accepted"},
        {"an id of 129 units", kVersion, [](Json &v) { v["id"] = repeated("a", 129); }, "Invalid scene authoring identifier."},
        {"an id with a dot", kVersion, [](Json &v) { v["id"] = "ssv.1"; }, "Invalid scene authoring identifier."},
        {"a scene version id that is a number", kVersion, [](Json &v) { v["sceneVersionId"] = 7; }, "Invalid scene authoring identifier."},
        {"a date that is not one", kVersion, [](Json &v) { v["createdAt"] = "yesterday"; }, "Invalid scene date."},
        {"a pending request without decidedAt", kRequest, [](Json &v) { v.erase("decidedAt"); }, "Invalid scene authoring fields."},
        {"a decided request", kRequest, [](Json &v) { v["status"] = "APPROVED"; v["decidedByUserId"] = "usr_1"; v["decidedAt"] = 5; }, "accepted"},
        {"a lower-case status", kRequest, [](Json &v) { v["status"] = "pending"; }, "Invalid saved-version request status."},
        {"a requester with a space", kRequest, [](Json &v) { v["requestedByUserId"] = "usr 3"; }, "Invalid scene authoring identifier."},
        {"a request without a date", kRequest, [](Json &v) { v["createdAt"] = nullptr; }, "Invalid scene date."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a freshly parsed copy, so no change leaks into the next one.
        const Json value = edited(c.base, c.edit);
        // Compares addresses, not text. This works because the table stores the same pointer, so a
        // new base document needs its own branch here.
        const bool isVersion = c.base == kVersion;
        EXPECT_EQ(refusal([&] {
                      if (isVersion)
                          (void)decodeIslandSceneSavedVersion(value);
                      else
                          (void)decodeIslandSceneSavedVersionRequest(value);
                  }),
                  c.expected);
    }
}

TEST(IslandSceneSavedVersionDecoders, ListsHoldAtMostFiveVersionsAndAHundredRequests)
{
    // Gives each version its own id, so that a list of six can fail only by its length.
    const auto versions = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back(edited(kVersion, [i](Json &v) { v["id"] = "ssv_" + std::to_string(i); }));
        return list;
    };
    EXPECT_EQ(decodeIslandSceneSavedVersions(versions(5)).size(), 5);
    EXPECT_EQ(refusal([&] { (void)decodeIslandSceneSavedVersions(versions(6)); }), "Invalid saved scene versions.");
    // An object wrapped around the list is refused with the same message as too many entries.
    EXPECT_EQ(refusal([&] { (void)decodeIslandSceneSavedVersions(parseJsonText(R"({"versions":[]})")); }),
              "Invalid saved scene versions.");
    Json requests = Json::array();
    for (int i = 0; i < 101; ++i)
        requests.push_back(parseJsonText(kRequest));
    EXPECT_EQ(refusal([&] { (void)decodeIslandSceneSavedVersionRequests(requests); }), "Invalid saved-version requests.");
    // Dropping one of the 101 leaves exactly the limit. These requests all share one id, so
    // repeated ids are not refused.
    requests.erase(requests.begin());
    EXPECT_EQ(decodeIslandSceneSavedVersionRequests(requests).size(), 100);
    // The first broken element fails the whole list.
    Json broken = versions(2);
    // The second element is broken and the first is good; the message is the title's own, not the
    // one for the list.
    broken[1]["title"] = "";
    EXPECT_EQ(refusal([&] { (void)decodeIslandSceneSavedVersions(broken); }), "Invalid saved scene title.");
}

} // namespace
