#include "features/island_sharing/data/island_sharing_dtos.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::parseJsonText;
using Modes = QList<IslandShareMode>;

TEST(IslandSharingDtos, ModesAreLenientAndDistinct)
{
    EXPECT_EQ(IslandSharingDtos::modes(parseJsonText(R"(["visitor","CONNECT","connect",3])")),
              (Modes{IslandShareMode::visitor, IslandShareMode::connect}));
    EXPECT_EQ(IslandSharingDtos::modes(parseJsonText(R"(["OTHER"])")), Modes{IslandShareMode::visitor});
    EXPECT_EQ(IslandSharingDtos::modes(parseJsonText(R"([])")), Modes{});
    EXPECT_EQ(IslandSharingDtos::modes(parseJsonText(R"(null)")), Modes{IslandShareMode::visitor});
    EXPECT_EQ(islandShareModeFromApiValue(apiValue(IslandShareMode::visitor)), IslandShareMode::visitor);
    EXPECT_EQ(islandShareModeFromApiValue(apiValue(IslandShareMode::connect)), IslandShareMode::connect);
}

TEST(IslandSharingDtos, LinksPreviewsAndResults)
{
    const IslandShareLink link = IslandSharingDtos::shareLink(
        parseJsonText(R"({"id":"l1","islandId":"isl_1","code":"VANT-AB12CD34","allowedModes":["VISITOR","CONNECT"],"useCount":2.4})"));
    EXPECT_EQ(link, (IslandShareLink{"isl_1", "VANT-AB12CD34", {IslandShareMode::visitor, IslandShareMode::connect}}));
    EXPECT_TRUE(link.allowsConnection());

    const IslandShareLinkPreview preview = IslandSharingDtos::preview(parseJsonText(
        R"({"code":"VANT-AB12CD34","targetIsland":{"id":"isl_1","slug":"s","memberCount":2.6,"description":"  ","hasActiveVoiceRoom":"yes"}})"));
    EXPECT_EQ(preview.target.name, "常驻岛");
    EXPECT_EQ(preview.target.memberCount, 3);
    EXPECT_EQ(preview.target.description, std::nullopt);
    EXPECT_FALSE(preview.target.hasActiveVoiceRoom);
    EXPECT_TRUE(preview.allowsVisitor());

    constexpr const char *island = R"("island":{"id":"isl_1","name":"岛"},"membership":{"id":"m1","role":"VISITOR","status":"ACTIVE"})";
    EXPECT_FALSE(IslandSharingDtos::acceptResult(parseJsonText(std::string("{") + island + R"(,"connection":null})")).connection);
    EXPECT_TRUE(IslandSharingDtos::acceptResult(parseJsonText(std::string("{") + island +
                                                              R"(,"connection":{"id":"c","sourceIslandId":"a","targetIslandId":"b"}})"))
                    .connection);
}

TEST(IslandSharingDtos, BrokenDataNamesTheProblem)
{
    struct Case {
        const char *name;
        std::function<void()> read;
        const char *message;
    };
    const Case cases[] = {
        {"link without code", [] { (void)IslandSharingDtos::shareLink(parseJsonText(R"({"id":"l","islandId":"i"})")); },
         "Missing required string: code"},
        {"target without slug", [] { (void)IslandSharingDtos::target(parseJsonText(R"({"id":"i"})")); },
         "Missing required string: slug"},
        {"preview without target", [] { (void)IslandSharingDtos::preview(parseJsonText(R"({"code":"c"})")); },
         "Expected JSON object."},
        {"connection without target island",
         [] {
             (void)IslandSharingDtos::acceptResult(parseJsonText(
                 R"({"island":{"id":"i"},"membership":{"id":"m"},"connection":{"id":"c","sourceIslandId":"a"}})"));
         },
         "Missing required string: targetIslandId"},
        {"connected as text", [] { (void)IslandSharingDtos::connectionStatus(parseJsonText(R"({"connected":"yes"})")); },
         "Missing island connection status."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.read();
            ADD_FAILURE() << "decoded";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

} // namespace
