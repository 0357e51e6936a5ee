/*
 * Runs the secure key-value store, and at the end the JSON preferences store, against real files
 * in temporary directories, and judges them by what the file system then shows. The checks look at
 * permission bits, at file contents and at whether a write puts a new file in place of the old
 * one. Each write has to settle before its file is examined, so the secure store's tasks go
 * through start() and the preferences store's through awaitResult().
 */
#include "platform/json_file_preferences_store.h"
#include "platform/posix_secure_key_value_store.h"

#include "platform_test_support.h"

#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using platform_test::readAll;
using platform_test::start;

namespace {

// The permission bits alone: a regular file's 0100600 & 07777 gives 0600. A failed stat gives 0,
// which matches none of the modes expected here.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// Sets the process's umask for one test.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the old one. The mask belongs to the whole process, so
    // the destructor must put it back for later tests.
    explicit ScopedUmask(mode_t mask) : _previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(_previous); }

private:
    mode_t _previous;
};

// Members initialise in the order declared: the directory's path needs temp, and the store needs
// that path.
class PosixSecureKeyValueStoreTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString directory = QDir(temp.path()).filePath("secure");
    PosixSecureKeyValueStore store{directory};
};

} // namespace

TEST_F(PosixSecureKeyValueStoreTest, TheFileIsTheOwnersAloneAndSoIsItsDirectory)
{
    // With mask 0 nothing is stripped from a requested mode. Under 0077 even a file asked for as
    // 0666 would come out as 0600 and hide the difference.
    ScopedUmask permissive(0);
    ASSERT_FALSE(start(store.write("vantrel.auth.accessToken", "a1")).hasFailed());
    EXPECT_EQ(store.filePath(), QDir(directory).filePath("secrets.json"));
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    EXPECT_EQ(modeOf(directory), 0700u);

    ASSERT_FALSE(start(store.write("vantrel.auth.accessToken", "a2")).hasFailed());
    EXPECT_EQ(modeOf(store.filePath()), 0600u) << "a replacement keeps the rights";
}

TEST_F(PosixSecureKeyValueStoreTest, AWiderExistingDirectoryAndFileAreNarrowedOnTheNextWrite)
{
    ASSERT_TRUE(QDir().mkpath(directory));
    // chmod ignores the umask, so the starting modes are exact wherever the test runs.
    ASSERT_EQ(::chmod(QFile::encodeName(directory).constData(), 0755), 0);
    platform_test::writeAll(store.filePath(), R"({"old":"x"})");
    ASSERT_EQ(::chmod(QFile::encodeName(store.filePath()).constData(), 0644), 0);

    ASSERT_FALSE(start(store.write("k", "v")).hasFailed());
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);
    // The write was to another key, so this shows that the existing entries were carried over.
    EXPECT_EQ(start(store.read("old")).result(), QString("x"));
}

TEST_F(PosixSecureKeyValueStoreTest, EveryWriteReplacesTheFileAtomically)
{
    ASSERT_FALSE(start(store.write("k", "first")).hasFailed());
    const QByteArray before = readAll(store.filePath());
    // A hard link keeps the old file reachable: an in-place rewrite would change it too.
    const QString link = QDir(temp.path()).filePath("old-secrets");
    ASSERT_EQ(::link(QFile::encodeName(store.filePath()).constData(), QFile::encodeName(link).constData()), 0);

    ASSERT_FALSE(start(store.write("k", "second")).hasFailed());
    EXPECT_EQ(readAll(link), before);
    EXPECT_NE(readAll(store.filePath()), before);
    EXPECT_EQ(start(store.read("k")).result(), QString("second"));
    // Hidden files are listed too, so a leftover dot-named temporary would show. The link lies in
    // the parent directory and isn't counted.
    EXPECT_EQ(QDir(directory).entryList(QDir::Files | QDir::Hidden), QStringList{"secrets.json"});
}

TEST_F(PosixSecureKeyValueStoreTest, TheDefaultLocationIsUnderTheApplicationDataDirectory)
{
    // Only the path is asked for; the test writes nothing through this store.
    PosixSecureKeyValueStore defaultStore;
    EXPECT_TRUE(defaultStore.filePath().endsWith("/secure/secrets.json"));
}

TEST(JsonFilePreferencesStoreOnPosix, EveryChangeReplacesTheFileAtomically)
{
    QTemporaryDir temp;
    JsonFilePreferencesStore store(temp.path());
    // The first change must be on disk before link(), which needs an existing file.
    vantrel::test::awaitResult(store.set("k", "first"));
    const QByteArray before = readAll(store.filePath());
    const QString link = QDir(temp.path()).filePath("old-preferences");
    ASSERT_EQ(::link(QFile::encodeName(store.filePath()).constData(), QFile::encodeName(link).constData()), 0);

    vantrel::test::awaitResult(store.set("k", "second"));
    EXPECT_EQ(readAll(link), before) << "the old file was replaced, not rewritten in place";
    EXPECT_NE(readAll(store.filePath()), before);
}
