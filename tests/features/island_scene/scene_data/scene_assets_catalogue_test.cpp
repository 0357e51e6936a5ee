/*
 * Tests how a scene asset listing is paged, decoded and turned into a request path. A scripted
 * data source takes the place of the network: the repository asks it for one page at a time, and
 * the scripted text goes through envelope decoding before the repository gets it. The source
 * records the cursors it is sent, so a case can check the number of requests as well as the
 * outcome. The decoding and path tests call those functions directly, without a repository.
 */
#include "core/network/api_failure.h"
#include "features/island_scene_model/catalogue/api_scene_assets_repository.h"
#include "features/island_scene_model/catalogue/http_scene_assets_remote_data_source.h"
#include "features/island_scene_model/catalogue/scene_assets_envelope_dto.h"
#include "shared/errors/format_error.h"
#include "support/async_wait.h"
#include "core/storage/auth_token_storage.h"
#include "support/json_text.h"
#include "support/fakes/memory_token_storage.h"

#include <gtest/gtest.h>

namespace {

using vantrel::test::awaitResult;

// Pages made by a function of the page number (0-based) and the cursor sent.
class ScriptedPages final : public SceneAssetsRemoteDataSource {
public:
    // Must be set before the first listing: calling an empty std::function throws
    // std::bad_function_call, which Listing::run does not catch.
    std::function<std::string(int page, const std::optional<QString> &cursor)> page;
    QList<std::optional<QString>> cursors;

    QCoro::Task<SceneAssetsEnvelopeDto> listSceneAssets(std::shared_ptr<ApiAccessTokenSupplier>,
                                                        std::optional<QString> cursor, QStringList) override
    {
        // Taken before the append, so the first request is page 0 and the 100th is page 99.
        const int number = static_cast<int>(cursors.size());
        cursors.append(cursor);
        co_return decodeSceneAssetsEnvelopeDto(Json::parse(page(number, cursor)));
    }
};

// The argument is pasted in as raw JSON, so a caller passes null bare and a string with its own
// quotes. Each page holds exactly one asset, which lets a test read the number of pages from the
// number of items.
std::string pageWith(const std::string &nextCursor)
{
    return R"({"assets": [{"id": "a", "type": "DECORATION_SPRITE", "assetKey": "k"}], "nextCursor": )" + nextCursor
           + "}";
}

struct Listing {
    std::shared_ptr<ScriptedPages> pages = std::make_shared<ScriptedPages>();
    std::shared_ptr<MemoryTokenStorage> storage = std::make_shared<MemoryTokenStorage>(QStringLiteral("token"));
    // Declared after pages and storage, because members are initialised in declaration order and
    // this one reads both.
    ApiSceneAssetsRepository repository{pages, storage};

    // Reduces a listing to one comparable text: "ok", or the code of the ApiFailure that ended it.
    // items is written on success only; after a failure it still holds what the caller put there.
    QString run(int *items = nullptr)
    {
        try {
            const SceneAssetsResult result =
                awaitResult(repository.listSceneAssets({QStringLiteral("DECORATION_SPRITE")}));
            if (items)
                *items = static_cast<int>(result.assets.size());
            return QStringLiteral("ok");
        } catch (const ApiFailure &failure) {
            return failure.code();
        }
    }
};

TEST(SceneAssetsCatalogue, FollowsCursorsUntilTheyEnd)
{
    struct Case {
        const char *name;
        std::function<std::string(int, const std::optional<QString> &)> page;
        const char *outcome;
        // Requests expected; on success also the number of items, as each page carries one.
        int pages;
    };
    // In the three-page case pages 0 and 1 name c0 and c1 and page 2 names none. In the
    // repeated-cursor case the first request sends nothing and gets "same", the second sends
    // "same" and gets it back, which ends the listing after two requests. The last two cases
    // differ only in page 99: without a cursor the 100 pages are a complete result, with c99 the
    // same 100 requests end in a failure, not in a silently shortened list.
    const Case cases[] = {
        {"one page without a cursor", [](int, auto &) { return pageWith("null"); }, "ok", 1},
        {"a cursor of spaces counts as none", [](int, auto &) { return pageWith(R"("   ")"); }, "ok", 1},
        {"three pages", [](int n, auto &) { return pageWith(n < 2 ? "\"c" + std::to_string(n) + "\"" : "null"); }, "ok",
         3},
        {"the cursor it was sent ends the listing",
         [](int, const std::optional<QString> &cursor) {
             return pageWith(cursor ? "\"" + cursor->toStdString() + "\"" : R"("same")");
         },
         "ok", 2},
        {"100 pages whose last has no cursor",
         [](int n, auto &) { return pageWith(n < 99 ? "\"c" + std::to_string(n) + "\"" : "null"); }, "ok", 100},
        {"a 100th page that still names a new cursor",
         [](int n, auto &) { return pageWith("\"c" + std::to_string(n) + "\""); }, "SCENE_ASSETS_PAGINATION_LIMIT",
         100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Listing listing;
        listing.pages->page = c.page;
        int items = -1;
        EXPECT_EQ(listing.run(&items), c.outcome);
        EXPECT_EQ(listing.pages->cursors.size(), c.pages);
        if (QString::fromLatin1(c.outcome) == QLatin1String("ok")) {
            EXPECT_EQ(items, c.pages);
        }
        EXPECT_FALSE(listing.pages->cursors.front()); // the first page is asked without a cursor
    }
}

TEST(SceneAssetsEnvelope, DecodesAPageAndRefusesMalformedOnes)
{
    const SceneAssetsEnvelopeDto page = decodeSceneAssetsEnvelopeDto(vantrel::test::parseJsonText(
        R"({"assets": [{"id": "a1", "type": "BUILDING_SPRITE", "assetKey": "cafe", "constraintsJson": {"buildingType": "cafe"}}],
            "diagnostics": null, "nextCursor": "  c2 "})"));
    // ASSERT, not EXPECT, since the next line indexes the first element and must not run on an
    // empty list.
    ASSERT_EQ(page.assets.size(), 1u);
    EXPECT_EQ(page.assets[0].toDomain().assetKey, "cafe");
    // Decoding trims the spaces that surround c2 in the text.
    EXPECT_EQ(page.nextCursor, QStringLiteral("c2"));
    // A null diagnostics reads as an empty one and is not refused.
    EXPECT_TRUE(page.diagnostics.missingAssetKeys.empty());

    struct Case {
        const char *name;
        const char *data;
        const char *message;
    };
    const Case cases[] = {
        {"assets as an object", R"({"assets": {}})", "Expected scene assets list."},
        {"assets absent", R"({})", "Expected scene assets list."},
        {"data as a list", R"([])", "Expected JSON object."},
        {"an entry that is not an object", R"({"assets": [3]})", "Expected JSON object."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)decodeSceneAssetsEnvelopeDto(vantrel::test::parseJsonText(c.data));
            // Reached only if nothing was thrown; without it a malformed text that decodes would
            // pass unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(SceneAssetsEnvelope, QueryIsFormEncoded)
{
    const QStringList types = {QStringLiteral("VOICE_ROOM_SPRITE"), QStringLiteral("DECORATION_SPRITE")};
    EXPECT_EQ(HttpSceneAssetsRemoteDataSource::pathFor(std::nullopt, types),
              "/scene-assets?types=VOICE_ROOM_SPRITE%2CDECORATION_SPRITE");
    // In the cursor a space becomes %20 and a plus sign %2B, so neither can be taken for the
    // other; the tilde stays as it is.
    EXPECT_EQ(HttpSceneAssetsRemoteDataSource::pathFor(QStringLiteral("a b/c+d~"), types),
              "/scene-assets?types=VOICE_ROOM_SPRITE%2CDECORATION_SPRITE&cursor=a%20b%2Fc%2Bd~");
    // A null QString inside the optional counts as no cursor: the parameter is left out, not sent
    // empty.
    EXPECT_EQ(HttpSceneAssetsRemoteDataSource::pathFor(QString(), types),
              "/scene-assets?types=VOICE_ROOM_SPRITE%2CDECORATION_SPRITE");
}

} // namespace
