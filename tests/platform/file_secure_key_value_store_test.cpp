/*
 * Exercises the secure store that the platform's factory returns, on a folder of its own for each
 * case. Calls go through start(), whose future holds either the result or the failure, so both can
 * be checked without an event loop. The cases follow entries through writing, reopening and
 * removal, then put damaged bytes or a directory where the store's file was. The file's name is
 * not assumed: a case writes an entry first and looks up which file appeared.
 */
#include "platform/secure_key_value_store_provider.h"
#include "platform/storage_io_error.h"

#include "platform_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using platform_test::readAll;
using platform_test::start;
using platform_test::writeAll;

namespace {

// Runs on every platform through the platform's own store (DPAPI file or owner-only file).
class FileSecureKeyValueStoreTest : public ::testing::Test {
protected:
    // Members are initialised in this order, and each needs the one before it: the folder's path
    // comes from temp, and the store is made on that path.
    QTemporaryDir temp;
    QString directory = QDir(temp.path()).filePath("secure");
    std::shared_ptr<SecureKeyValueStore> store = createPlatformSecureKeyValueStore(directory);

    [[nodiscard]] std::optional<QString> read(const QString &key) const { return start(store->read(key)).result(); }
    // Hidden files are listed as well, so a leftover temporary with a leading dot would be
    // counted.
    [[nodiscard]] QStringList files() const { return QDir(directory).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

TEST_F(FileSecureKeyValueStoreTest, WritesReadsOverwritesAndRemoves)
{
    EXPECT_EQ(read("vantrel.auth.accessToken"), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(directory)) << "reading creates nothing";
    ASSERT_FALSE(start(store->write("vantrel.auth.accessToken", "a1")).hasFailed());
    ASSERT_FALSE(start(store->write("vantrel.auth.refreshToken", "r1")).hasFailed());
    EXPECT_EQ(read("vantrel.auth.accessToken"), QString("a1"));
    ASSERT_FALSE(start(store->write("vantrel.auth.accessToken", "a2")).hasFailed());
    EXPECT_EQ(read("vantrel.auth.accessToken"), QString("a2"));
    ASSERT_FALSE(start(store->remove("vantrel.auth.accessToken")).hasFailed());
    EXPECT_EQ(read("vantrel.auth.accessToken"), std::nullopt);
    EXPECT_EQ(read("vantrel.auth.refreshToken"), QString("r1"));
    EXPECT_FALSE(start(store->remove("missing")).hasFailed());
}

TEST_F(FileSecureKeyValueStoreTest, PersistsAcrossInstancesAndKeepsAnyText)
{
    // Quotes, a backslash, a line break and non-ASCII text would each show up an escaping or
    // encoding mistake.
    const QString value = QStringLiteral("令牌 \"quoted\" \\ \n ✓");
    ASSERT_FALSE(start(store->write("k", value)).hasFailed());
    ASSERT_FALSE(start(store->write("", "")).hasFailed());
    auto reopened = createPlatformSecureKeyValueStore(directory);
    EXPECT_EQ(start(reopened->read("k")).result(), value);
    // An empty key is a usable key, and an empty value is an entry of its own, not the nullopt of
    // a missing one.
    EXPECT_EQ(start(reopened->read("")).result(), QString(""));
}

TEST_F(FileSecureKeyValueStoreTest, RemovingTheLastEntryDeletesTheFileAndLeavesNoTemporaries)
{
    ASSERT_FALSE(start(store->write("a", "1")).hasFailed());
    ASSERT_FALSE(start(store->write("a", "2")).hasFailed());
    EXPECT_EQ(files().size(), 1) << files().join(',').toStdString();
    ASSERT_FALSE(start(store->remove("a")).hasFailed());
    EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
}

TEST_F(FileSecureKeyValueStoreTest, ADamagedFileReadsAsEmptyIsDeletedAndIsReplacedByTheNextWrite)
{
    ASSERT_FALSE(start(store->write("a", "1")).hasFailed());
    ASSERT_EQ(files().size(), 1);
    const QString path = QDir(directory).filePath(files().first());
    // Well-formed JSON of the wrong shape counts as damage too: a list at the top, or a number as
    // a value. The last input gives its length, 10, because it contains a zero byte that would
    // otherwise end it after two.
    for (const QByteArray &damage : {QByteArray("{not json"), QByteArray("[1,2]"), QByteArray("{\"a\": 1}"),
                                     QByteArray(), QByteArray("\xff\xfe\x00garbage", 10)}) {
        SCOPED_TRACE(damage.toHex().toStdString());
        writeAll(path, damage);
        EXPECT_EQ(read("a"), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(path));
        // The write also puts a file back at the same path for the next round to damage.
        ASSERT_FALSE(start(store->write("b", "2")).hasFailed());
        EXPECT_EQ(read("b"), QString("2"));
    }
}

TEST_F(FileSecureKeyValueStoreTest, AnUnopenableFileFailsTheOperation)
{
    // A directory where the file should be: neither readable nor replaceable.
    ASSERT_FALSE(start(store->write("a", "1")).hasFailed());
    const QString path = QDir(directory).filePath(files().first());
    ASSERT_TRUE(QFile::remove(path));
    // The inner folder keeps the directory from being empty, so it cannot be removed with a simple
    // delete.
    ASSERT_TRUE(QDir().mkpath(QDir(path).filePath("inner")));
    auto failedRead = start(store->read("a"));
    ASSERT_TRUE(failedRead.hasFailed());
    EXPECT_THROW(failedRead.result(), StorageIoError);
    EXPECT_TRUE(start(store->write("a", "2")).hasFailed());
}
