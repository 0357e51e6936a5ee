#include "platform/directory_sync.h"
#include "platform/json_file_preferences_store.h"
#include "platform/storage_io_error.h"

#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using Json = nlohmann::ordered_json;
using platform_test::readAll;
using platform_test::start;
using platform_test::writeAll;

namespace {

class JsonFilePreferencesStoreTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString directory = QDir(temp.path()).filePath("app");
    JsonFilePreferencesStore store{directory};

    [[nodiscard]] std::optional<Json> get(JsonFilePreferencesStore &from, const QString &key) const
    {
        return start(from.get(key)).result();
    }
    [[nodiscard]] std::optional<Json> get(const QString &key) { return get(store, key); }
    [[nodiscard]] QStringList files() const { return QDir(directory).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

TEST_F(JsonFilePreferencesStoreTest, SetGetAndRemoveKeepJsonKindsAndPersist)
{
    EXPECT_EQ(get("missing"), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(store.filePath())) << "reading creates nothing";

    const Json nested = Json::parse(R"({"z": 1, "a": 3.0, "list": [true, null, "文本"]})");
    ASSERT_FALSE(start(store.set("vantrel.ui.islandWorkspace.v1", nested)).hasFailed());
    ASSERT_FALSE(start(store.set("vantrel.auth.logoutTombstone", true)).hasFailed());
    ASSERT_FALSE(start(store.set("count", 3)).hasFailed());
    EXPECT_EQ(get("count"), Json(3));

    JsonFilePreferencesStore reopened(directory);
    const std::optional<Json> read = get(reopened, "vantrel.ui.islandWorkspace.v1");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->dump(), nested.dump()) << "key order and number kinds survive";
    EXPECT_TRUE((*read)["a"].is_number_float());
    EXPECT_EQ(get(reopened, "vantrel.auth.logoutTombstone"), Json(true));

    ASSERT_FALSE(start(store.remove("count")).hasFailed());
    ASSERT_FALSE(start(store.remove("never-there")).hasFailed());
    EXPECT_EQ(get("count"), std::nullopt);
    EXPECT_EQ(get(*std::make_unique<JsonFilePreferencesStore>(directory), "count"), std::nullopt);
}

TEST_F(JsonFilePreferencesStoreTest, OperationsRunInCallOrder)
{
    auto first = start(store.set("k", 1));
    auto second = start(store.set("k", 2));
    auto read = start(store.get("k"));
    auto removed = start(store.remove("k"));
    auto after = start(store.get("k"));
    EXPECT_TRUE(first.isReady() && second.isReady() && removed.isReady());
    EXPECT_EQ(read.result(), Json(2));
    EXPECT_EQ(after.result(), std::nullopt);
}

TEST_F(JsonFilePreferencesStoreTest, ReadsAreServedFromMemoryAfterTheFirstLoad)
{
    ASSERT_FALSE(start(store.set("k", "mine")).hasFailed());
    writeAll(store.filePath(), R"({"k": "changed behind its back"})");
    EXPECT_EQ(get("k"), Json("mine"));
    JsonFilePreferencesStore fresh(directory);
    EXPECT_EQ(get(fresh, "k"), Json("changed behind its back"));
}

TEST_F(JsonFilePreferencesStoreTest, EveryChangeRewritesTheWholeFileAndLeavesNoTemporaries)
{
    ASSERT_FALSE(start(store.set("k", "first")).hasFailed());
    ASSERT_FALSE(start(store.set("k", "second")).hasFailed());
    ASSERT_FALSE(start(store.set("other", 1)).hasFailed());
    EXPECT_EQ(Json::parse(readAll(store.filePath()).toStdString()), Json::parse(R"({"k":"second","other":1})"));
    EXPECT_EQ(files(), QStringList{"preferences.json"});
}

TEST_F(JsonFilePreferencesStoreTest, AFailedWriteChangesNothing)
{
    ASSERT_FALSE(start(store.set("k", "kept")).hasFailed());
    // A directory where the file should be: the replacement cannot land.
    ASSERT_TRUE(QFile::remove(store.filePath()));
    ASSERT_TRUE(QDir().mkpath(QDir(store.filePath()).filePath("inner")));
    auto failed = start(store.set("k", "lost"));
    ASSERT_TRUE(failed.hasFailed());
    EXPECT_THROW(failed.result(), StorageIoError);
    EXPECT_EQ(get("k"), Json("kept"));
    EXPECT_TRUE(start(store.remove("k")).hasFailed());
    EXPECT_EQ(get("k"), Json("kept"));
}

TEST_F(JsonFilePreferencesStoreTest, ADamagedFileReadsAsEmptyAndIsMovedAside)
{
    // 100,000 levels would exhaust the stack while the document is copied or destroyed.
    const QByteArray deep = "{\"k\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    for (const QByteArray &damage : {QByteArray("{\"k\": "), QByteArray("[1, 2]"), QByteArray("\"text\""),
                                     QByteArray(), QByteArray("{\"k\": \"\xff\xfe\"}"), deep}) {
        SCOPED_TRACE(damage.left(16).toHex().toStdString());
        QDir().mkpath(directory);
        writeAll(store.filePath(), damage);
        JsonFilePreferencesStore damaged(directory);
        EXPECT_EQ(get(damaged, "k"), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(damaged.filePath()));
        EXPECT_EQ(readAll(damaged.filePath() + ".damaged"), damage) << "kept aside for inspection";

        ASSERT_FALSE(start(damaged.set("k", 1)).hasFailed());
        EXPECT_EQ(get(*std::make_unique<JsonFilePreferencesStore>(directory), "k"), Json(1));
        QFile::remove(damaged.filePath());
    }
}

TEST_F(JsonFilePreferencesStoreTest, AnUnreadableFileFailsAndIsTriedAgainLater)
{
    ASSERT_TRUE(QDir().mkpath(QDir(store.filePath()).filePath("inner")));
    auto failed = start(store.get("k"));
    ASSERT_TRUE(failed.hasFailed());
    EXPECT_THROW(failed.result(), StorageIoError);
    ASSERT_TRUE(QDir(store.filePath()).removeRecursively());
    writeAll(store.filePath(), R"({"k": 5})");
    EXPECT_EQ(get("k"), Json(5));
}

TEST_F(JsonFilePreferencesStoreTest, TheDefaultLocationIsTheApplicationDataDirectory)
{
    JsonFilePreferencesStore defaultStore;
    EXPECT_TRUE(defaultStore.filePath().endsWith("/preferences.json"));
}

TEST(SyncParentDirectory, SyncsAnExistingFolderAndReportsAMissingOne)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    EXPECT_TRUE(syncParentDirectory(folder.filePath(QStringLiteral("prefs.json"))));
    EXPECT_FALSE(syncParentDirectory(folder.filePath(QStringLiteral("missing/prefs.json"))));
}
