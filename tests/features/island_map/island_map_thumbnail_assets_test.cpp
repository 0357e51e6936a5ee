// The map's landmark thumbnails, read from a copy of the build's generated packs: every picture
// of both packs passes its digest and decodes at 96 x 96, and each kind of damage to a manifest
// or a file fails the keys it touches, never the others.

#include "features/island_map/painting/island_map_thumbnail_assets.h"
#include "features/island_scene_model/runtime/assets/scene_world_asset_source.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "support/async_wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Both prefixes are relative to an asset root and end in a slash, so file names are appended
// directly.
const QString kLandmarks = QStringLiteral("assets/scene_world_visuals/toy_landmarks_v2/");
const QString kScreening = QStringLiteral("assets/scene_world_visuals/screening_room_v1/");

// The two packs' manifests and pictures (not their models) copied where a test may break them.
class ThumbnailPacks {
public:
    // Copies into a temporary directory laid out like the asset root. When no root is found it
    // returns early, _valid stays false and the tests stop at their valid() assertion.
    ThumbnailPacks()
    {
        const QString root = locateSceneWorldAssetRoot();
        if (root.isEmpty()) {
            return;
        }
        for (const QString &pack : {kLandmarks, kScreening}) {
            // QFile::copy creates no directories, so the path has to exist first. Making
            // thumbnails also makes the pack directory that takes the manifest.
            QDir().mkpath(_dir.filePath(pack + QStringLiteral("thumbnails")));
            QFile::copy(root + u'/' + pack + QStringLiteral("manifest.json"), _dir.filePath(pack + QStringLiteral("manifest.json")));
            const QDir thumbnails(root + u'/' + pack + QStringLiteral("thumbnails"));
            for (const QString &name : thumbnails.entryList(QDir::Files)) {
                QFile::copy(thumbnails.filePath(name), _dir.filePath(pack + QStringLiteral("thumbnails/") + name));
            }
        }
        _valid = QFile::exists(_dir.filePath(kLandmarks + QStringLiteral("thumbnails/house_a-128.png")));
    }

    [[nodiscard]] bool valid() const { return _valid; }
    // The source reads from the temporary directory, which QTemporaryDir deletes when it is
    // destroyed, so this object has to outlive the loads made through it.
    [[nodiscard]] std::shared_ptr<const SceneWorldAssetSource> source() const
    {
        return std::make_shared<DirectorySceneWorldAssetSource>(_dir.path());
    }
    [[nodiscard]] QByteArray read(const QString &path) const
    {
        QFile file(_dir.filePath(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // ASSERT_TRUE returns from this function alone, which is why it has to be void; a failed open
    // is recorded as a test failure and nothing is written.
    void write(const QString &path, const QByteArray &bytes) const
    {
        QFile file(_dir.filePath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Reads the copied manifest, lets edit change it in place and writes it back as JSON text.
    // Edits have to be made before the assets object loads, since it keeps the manifests it has
    // read.
    void editManifest(const QString &pack, const std::function<void(Json &)> &edit) const
    {
        const QByteArray text = read(pack + QStringLiteral("manifest.json"));
        Json manifest = Json::parse(text.constData(), text.constData() + text.size());
        edit(manifest);
        write(pack + QStringLiteral("manifest.json"), QByteArray::fromStdString(manifest.dump()));
    }

private:
    QTemporaryDir _dir;
    bool _valid = false;
};

// Loads the keys and waits until the object has nothing left to do.
void load(IslandMapThumbnailAssets &assets, const QStringList &keys)
{
    assets.ensureLoaded(keys);
    // Loading finishes asynchronously, so callers check results only after isLoading() turns
    // false. A timeout fails the test but returns only from load().
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !assets.isLoading(); }));
}

// Twelve kinds with an _A and a _B variant give 24 keys, and the stage and screening rooms make
// 26. The landmark manifest holds 25 entries, and the screening manifest supplies
// VOICE_ROOM_SCREENING.
const QStringList kAllKeys = [] {
    QStringList keys;
    for (const char *kind : {"CAMPFIRE", "HOUSE", "WORKSHOP", "RADIO_TOWER", "LIBRARY", "CAFE", "RESCUE_CENTER", "DORM",
                             "GAME_ROOM", "TEXT_CHAT_ROOM", "MUSIC_ROOM", "VOICE_ROOM"}) {
        keys << QString::fromLatin1(kind) + QStringLiteral("_A") << QString::fromLatin1(kind) + QStringLiteral("_B");
    }
    return keys << QStringLiteral("VOICE_ROOM_STAGE") << QStringLiteral("VOICE_ROOM_SCREENING");
}();

} // namespace

TEST(IslandMapThumbnailAssets, EveryShippedPictureVerifiesAndDecodesAt96)
{
    ThumbnailPacks packs;
    ASSERT_TRUE(packs.valid()) << "no generated thumbnail packs in the build tree";
    IslandMapThumbnailAssets assets(packs.source());
    int notifications = 0;
    QObject::connect(&assets, &IslandMapThumbnailAssets::changed, [&] { ++notifications; });

    load(assets, kAllKeys);

    EXPECT_EQ(assets.bitmapCount(), 26);
    // One changed signal and one revision step per picture stored; a repeated or dropped
    // notification would break the equality with the count.
    EXPECT_EQ(notifications, 26);
    EXPECT_EQ(assets.revision(), 26u);
    for (const QString &key : kAllKeys) {
        EXPECT_EQ(assets.bitmap(key).size(), QSize(96, 96)) << key.toStdString();
        EXPECT_FALSE(assets.isFailed(key));
    }
    // The pictures are drawn over the sea: their corners are clear.
    EXPECT_EQ(assets.bitmap(QStringLiteral("HOUSE_A")).pixelColor(0, 0).alpha(), 0);
    // Dimensions come from the manifest: footprint width and depth, the collision proxy's height.
    const auto house = assets.dimensions(QStringLiteral("HOUSE_A"));
    ASSERT_TRUE(house);
    EXPECT_GT(house->width, 0);
    EXPECT_GT(house->depth, 0);
    EXPECT_GT(house->height, 0);
    EXPECT_TRUE(assets.dimensions(QStringLiteral("VOICE_ROOM_SCREENING")));
}

TEST(IslandMapThumbnailAssets, DamageFailsOnlyTheKeysItTouches)
{
    ThumbnailPacks packs;
    ASSERT_TRUE(packs.valid());
    // A file whose bytes differ from its digest never shows; its neighbours do.
    QByteArray house = packs.read(kLandmarks + QStringLiteral("thumbnails/house_a-128.png"));
    // Flips one bit 20 bytes before the end. The length stays the same, so a size check alone
    // would not notice it.
    house[house.size() - 20] = char(house[house.size() - 20] ^ 1);
    packs.write(kLandmarks + QStringLiteral("thumbnails/house_a-128.png"), house);
    // A screening manifest with a wrong key leaves the landmark pictures working.
    packs.editManifest(kScreening, [](Json &m) { m["assets"][0]["visualKey"] = "VOICE_ROOM_A"; });

    IslandMapThumbnailAssets assets(packs.source());
    load(assets, {QStringLiteral("HOUSE_A"), QStringLiteral("HOUSE_B"), QStringLiteral("VOICE_ROOM_SCREENING"),
                  QStringLiteral("NOT_A_LANDMARK")});

    EXPECT_TRUE(assets.isFailed(QStringLiteral("HOUSE_A")));
    EXPECT_TRUE(assets.bitmap(QStringLiteral("HOUSE_A")).isNull());
    EXPECT_EQ(assets.bitmap(QStringLiteral("HOUSE_B")).size(), QSize(96, 96));
    // The screening room has no entry now, so it draws as the basic voice room, which was queued
    // with it.
    EXPECT_TRUE(assets.isFailed(QStringLiteral("VOICE_ROOM_SCREENING")));
    EXPECT_EQ(assets.bitmap(QStringLiteral("VOICE_ROOM_A")).size(), QSize(96, 96));
    EXPECT_FALSE(assets.dimensions(QStringLiteral("VOICE_ROOM_SCREENING")));
    // A key of neither pack fails once and is not asked for again.
    EXPECT_TRUE(assets.isFailed(QStringLiteral("NOT_A_LANDMARK")));
    // Both keys below have already failed, so asking again must finish without decoding anything
    // more.
    const int decoded = assets.decodedCount();
    load(assets, {QStringLiteral("NOT_A_LANDMARK"), QStringLiteral("HOUSE_A")});
    EXPECT_EQ(assets.decodedCount(), decoded);
}

TEST(IslandMapThumbnailAssets, ABrokenLandmarkManifestFailsEveryKey)
{
    ThumbnailPacks packs;
    ASSERT_TRUE(packs.valid());
    // Removing the first entry leaves 24 where 25 are required, so the pack is refused as a whole
    // and HOUSE_B fails. VOICE_ROOM_SCREENING fails as well, though its own manifest is untouched,
    // and so does its fallback VOICE_ROOM_A, which belongs to the refused pack.
    packs.editManifest(kLandmarks, [](Json &m) { m["assets"].erase(m["assets"].begin()); });
    IslandMapThumbnailAssets assets(packs.source());
    load(assets, {QStringLiteral("HOUSE_B"), QStringLiteral("VOICE_ROOM_SCREENING")});
    EXPECT_EQ(assets.bitmapCount(), 0);
    for (const char *key : {"HOUSE_B", "VOICE_ROOM_SCREENING", "VOICE_ROOM_A"}) {
        EXPECT_TRUE(assets.isFailed(QString::fromLatin1(key))) << key;
    }
    EXPECT_FALSE(assets.dimensions(QStringLiteral("HOUSE_B")));
}

// Calls readPack directly, without the asynchronous load, and breaks one thing per case so that
// the message shows which group of checks refused it: revision, count or metadata.
TEST(IslandMapThumbnailAssets, ManifestRulesNameTheirFailure)
{
    ThumbnailPacks packs;
    ASSERT_TRUE(packs.valid());
    const QByteArray text = packs.read(kLandmarks + QStringLiteral("manifest.json"));
    const Json good = Json::parse(text.constData(), text.constData() + text.size());
    // The return type must be spelled out: plain auto would return a copy, and the edits would
    // miss the manifest under test.
    const auto firstThumbnail = [](Json &m) -> Json & { return m["assets"][0]["thumbnails"]["128"]; };
    struct Case {
        const char *name;
        std::function<void(Json &)> edit;
        const char *message;
    };
    // The count case also makes a duplicate key, yet its 26 entries report the count, so the count
    // is checked before duplicates. The path case steps out of the pack directory, and the type
    // case puts text where a number belongs.
    const std::vector<Case> cases{
        {"revision", [](Json &m) { m["revision"] = "toy-landmarks-v1"; }, "Map thumbnail revision."},
        {"schema", [](Json &m) { m["schemaVersion"] = 2; }, "Map thumbnail revision."},
        {"count", [](Json &m) { m["assets"].push_back(m["assets"][0]); }, "Map thumbnail count."},
        {"duplicate", [](Json &m) { m["assets"][1]["visualKey"] = m["assets"][0]["visualKey"]; }, "Map thumbnail metadata."},
        {"size", [&](Json &m) { firstThumbnail(m)["width"] = 96; }, "Map thumbnail metadata."},
        {"angle", [&](Json &m) { firstThumbnail(m)["pitchDegrees"] = 30; }, "Map thumbnail metadata."},
        {"opaque", [&](Json &m) { firstThumbnail(m)["transparent"] = false; }, "Map thumbnail metadata."},
        {"path", [&](Json &m) { firstThumbnail(m)["file"] = "../manifest.json"; }, "Map thumbnail metadata."},
        {"digest", [&](Json &m) { firstThumbnail(m)["sha256"] = "ABC"; }, "Map thumbnail metadata."},
        {"height", [](Json &m) { m["assets"][0]["collisionProxy"]["size"] = Json::array({4, 4}); }, "Map thumbnail metadata."},
        {"type", [](Json &m) { m["assets"][0]["footprint"]["gridWidth"] = "4"; }, "Map thumbnail metadata."},
        {"entry", [](Json &m) { m["assets"][0] = 7; }, "Map thumbnail metadata."},
    };
    for (const Case &c : cases) {
        Json manifest = good;
        c.edit(manifest);
        QHash<QString, IslandMapThumbnailDimensions> dimensions;
        try {
            (void)IslandMapThumbnailAssets::readPack(QByteArray::fromStdString(manifest.dump()), kLandmarks,
                                                     QStringLiteral("toy-landmarks-v2"), 25, dimensions);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const FormatError &error) {
            EXPECT_STREQ(error.what(), c.message) << c.name;
        }
    }
    // The unedited text has to pass with the same arguments, which shows that the cases above
    // failed through their edits. The paths in the table carry the pack prefix in front of the
    // file name.
    QHash<QString, IslandMapThumbnailDimensions> dimensions;
    const auto table = IslandMapThumbnailAssets::readPack(text, kLandmarks, QStringLiteral("toy-landmarks-v2"), 25, dimensions);
    EXPECT_EQ(table.size(), 25);
    EXPECT_EQ(table.value(QStringLiteral("HOUSE_A")).assetPath, kLandmarks + QStringLiteral("thumbnails/house_a-128.png"));
}

// Interrupts a load of all keys while CAFE_A is already held, then checks that no picture stays
// behind, that a later request works, and that dispose() is final.
TEST(IslandMapThumbnailAssets, ClearDuringALoadReleasesWhatArrivesAndLoadsAgainOnDemand)
{
    ThumbnailPacks packs;
    ASSERT_TRUE(packs.valid());
    IslandMapThumbnailAssets assets(packs.source());
    load(assets, {QStringLiteral("CAFE_A")});
    assets.ensureLoaded(kAllKeys);
    assets.clear(); // the running task stops at its next check
    ASSERT_TRUE(vantrel::test::waitUntil([&] { return !assets.isLoading(); }));
    EXPECT_EQ(assets.bitmapCount(), 0);
    // Counts over the object's whole life: CAFE_A from the first load and whatever the stopped
    // task had decoded must both have been released.
    EXPECT_EQ(assets.decodedCount(), assets.releasedCount());
    EXPECT_TRUE(assets.dimensions(QStringLiteral("HOUSE_A"))) << "the manifests stay read";

    // Cleared keys are not treated as failed, so HOUSE_A loads when asked for again.
    load(assets, {QStringLiteral("HOUSE_A")});
    EXPECT_EQ(assets.bitmapCount(), 1);

    assets.dispose();
    EXPECT_EQ(assets.bitmapCount(), 0);
    // After dispose() a request starts no work, unlike after clear().
    assets.ensureLoaded({QStringLiteral("HOUSE_B")});
    EXPECT_FALSE(assets.isLoading());
}
