// The packaged thumbnail of each landmark building type and voice-room key, and the cache that
// decodes real files once (a missing or broken file fails).

#include "features/island_scene_model/runtime/visuals/scene_building_thumbnails.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

using Kind = IslandScenePlaceableKind;

// One call of the asset lookup and its answer. An empty expected value means that the lookup must
// find no picture.
struct Row {
    const char *name;
    Kind kind;
    QString assetKey;
    std::optional<QString> buildingType;
    std::optional<QString> expected; // the file name under the toy landmarks' thumbnails, or a whole path
};

// Builds the full asset path from the short name, so "house_a" becomes the thumbnail directory
// followed by house_a-128.png.
QString landmark(const char *name)
{
    return QLatin1String(sceneBuildingThumbnailDirectory) + QLatin1String(name) + QStringLiteral("-128.png");
}

TEST(SceneBuildingThumbnailAsset, EachLandmarkTypeAndVoiceRoomKeyHasItsPicture)
{
    std::vector<Row> rows;
    for (const char *type : {"CAMPFIRE", "HOUSE", "WORKSHOP", "RADIO_TOWER", "LIBRARY", "CAFE", "RESCUE_CENTER", "DORM",
                             "GAME_ROOM", "TEXT_CHAT_ROOM", "MUSIC_ROOM"}) {
        const QString t = QLatin1String(type);
        // The file name is the type in lower case with "_a" added: RADIO_TOWER gives
        // radio_tower_a-128.png.
        rows.push_back({type, Kind::building, QStringLiteral("building/") + t, t,
                        QLatin1String(sceneBuildingThumbnailDirectory) + t.toLower() + QStringLiteral("_a-128.png")});
    }
    // A building gets its picture only when key and type agree and the type is a known landmark.
    // This row and the four after it each break one part of that rule, including a lower-case type
    // whose key matches it.
    rows.push_back({"house under another key", Kind::building, QStringLiteral("house_cottage"), QStringLiteral("HOUSE"), {}});
    rows.push_back({"key of another type", Kind::building, QStringLiteral("building/CAFE"), QStringLiteral("HOUSE"), {}});
    rows.push_back({"lower-case type", Kind::building, QStringLiteral("building/house"), QStringLiteral("house"), {}});
    rows.push_back({"type without a landmark", Kind::building, QStringLiteral("building/CASTLE"), QStringLiteral("CASTLE"), {}});
    rows.push_back({"no type", Kind::building, QStringLiteral("building/HOUSE"), std::nullopt, {}});
    // Voice rooms carry no building type and are chosen by their key alone.
    rows.push_back({"basic room", Kind::voiceRoom, QStringLiteral("voice-room-basic"), {}, landmark("voice_room_a")});
    rows.push_back({"cozy room", Kind::voiceRoom, QStringLiteral("voice-room-cozy"), {}, landmark("voice_room_b")});
    rows.push_back({"stage room", Kind::voiceRoom, QStringLiteral("voice-room-stage"), {}, landmark("voice_room_stage")});
    rows.push_back({"screening room", Kind::voiceRoom, QStringLiteral("voice-room-screening"), {},
                    QStringLiteral("assets/scene_world_visuals/screening_room_v1/thumbnails/voice_room_screening-128.png")});
    rows.push_back({"other room", Kind::voiceRoom, QStringLiteral("voice_room_hut"), {}, {}});
    // Key and type would both fit a house, so only the kind can turn this row away.
    rows.push_back({"a decoration", Kind::decoration, QStringLiteral("building/HOUSE"), QStringLiteral("HOUSE"), {}});
    for (const Row &row : rows) {
        EXPECT_EQ(sceneBuildingThumbnailAsset(row.kind, row.assetKey, row.buildingType), row.expected) << row.name;
    }
    EXPECT_EQ(QString::fromLatin1(sceneScreeningRoomThumbnailFallback), landmark("voice_room_a"));
}

TEST(SceneBuildingThumbnailCache, DecodesEachFileOnceAt128AndFailsAMissingOrBrokenOne)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString house = landmark("house_a");
    // QImage::save and QFile do not create directories, so the folder of the asset path has to
    // exist under the root first.
    ASSERT_TRUE(QDir(root.path()).mkpath(QFileInfo(root.filePath(house)).path()));
    // The picture is larger than 128 so that the size check below proves scaling, and it has a
    // single colour so that scaling leaves the sampled pixel unchanged.
    QImage picture(256, 256, QImage::Format_ARGB32);
    picture.fill(QColor(200, 90, 40));
    ASSERT_TRUE(picture.save(root.filePath(house), "PNG"));
    const QString broken = landmark("cafe_a");
    QFile file(root.filePath(broken));
    // This file exists but holds no image data, unlike dorm_a, which is never written.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a png");
    file.close();

    SceneBuildingThumbnailCache cache(root.path());
    const auto first = cache.lookup(house);
    // The decoding may still be running when the first lookup returns, so the test rules out a
    // failure here and asks for nothing more.
    EXPECT_NE(first.status, SceneBuildingThumbnailCache::Status::failed);
    (void)cache.lookup(broken);
    (void)cache.lookup(landmark("dorm_a"));
    // After this wait the work queued on the global pool has finished, so the lookups that follow
    // can expect a final status.
    QThreadPool::globalInstance()->waitForDone();
    const auto ready = cache.lookup(house);
    ASSERT_EQ(ready.status, SceneBuildingThumbnailCache::Status::ready);
    EXPECT_EQ(ready.image->size(), QSize(128, 128));
    EXPECT_EQ(QColor(ready.image->pixel(64, 64)), QColor(200, 90, 40));
    EXPECT_EQ(cache.lookup(house).image, ready.image) << "decoded once and kept";
    EXPECT_EQ(cache.lookup(broken).status, SceneBuildingThumbnailCache::Status::failed);
    EXPECT_EQ(cache.lookup(landmark("dorm_a")).status, SceneBuildingThumbnailCache::Status::failed);
    // One decoding each for the good, the broken and the missing file. The repeated lookups add
    // none, so failures are remembered as well as pictures.
    EXPECT_EQ(cache.decodings(), 3);

    // The braces matter: with parentheses this line would declare a function and not create a
    // cache.
    SceneBuildingThumbnailCache none{QString()};
    EXPECT_EQ(none.lookup(house).status, SceneBuildingThumbnailCache::Status::failed) << "no packaged assets";
}

} // namespace
