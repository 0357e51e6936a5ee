/*
 * Checks that a preferences store whose folder refuses writes reports the failure and keeps both
 * its memory and its file as they were. One store creates the file, then the folder loses its
 * write permission and a second store tries changes in it. Root would ignore that permission, so a
 * guard lowers the thread's capabilities for as long as the second store lives.
 */
#include "platform/json_file_preferences_store.h"
#include "platform/storage_io_error.h"

#include "platform_test_support.h"

#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using Json = nlohmann::ordered_json;
using platform_test::readAll;
using vantrel::test::awaitResult;

namespace {

// Without the capabilities that let root write anywhere, on the calling thread and on the threads
// it starts meanwhile (capabilities are per thread), so that a read-only folder refuses writes
// as it does for a user.
class WithoutFileOverride {
public:
    WithoutFileOverride()
    {
        // Only the effective set is reduced. The permitted set keeps the three bits, which is what
        // lets the destructor raise them again. They are numbered below 32, so they all sit in the
        // first of the two structs.
        _saved = read();
        auto reduced = _saved;
        constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        reduced.front().effective &= ~kOverrides;
        write(reduced);
    }
    ~WithoutFileOverride() { write(_saved); }
    WithoutFileOverride(const WithoutFileOverride &) = delete;
    WithoutFileOverride &operator=(const WithoutFileOverride &) = delete;

private:
    using Sets = std::array<__user_cap_data_struct, 2>;
    static Sets read()
    {
        // Version 3 of the interface splits the capabilities over two 32-bit structs, hence the
        // array of two; pid 0 means the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        Sets sets{};
        ::syscall(SYS_capget, &header, sets.data());
        return sets;
    }
    static void write(Sets sets)
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, sets.data());
    }
    Sets _saved{};
};

} // namespace

TEST(JsonFilePreferencesStoreOnPosix, AWriteIntoAReadOnlyFolderFailsAndChangesNothing)
{
    QTemporaryDir temp;
    const QString directory = QDir(temp.path()).filePath(QStringLiteral("app"));
    {
        JsonFilePreferencesStore first(directory);
        awaitResult(first.set("k", "kept"));
    }
    const QString filePath = QDir(directory).filePath(QStringLiteral("preferences.json"));
    const QByteArray before = readAll(filePath);
    // The folder can still be entered and listed, so the file stays readable, but nothing can be
    // created, renamed or deleted in it.
    ASSERT_TRUE(QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    {
        // Must come before the store: threads the store starts inherit the reduced set, and the
        // store is destroyed before the capabilities return.
        const WithoutFileOverride asAUser;
        JsonFilePreferencesStore store(directory);
        EXPECT_EQ(awaitResult(store.get("k")), Json("kept"));
        EXPECT_THROW(awaitResult(store.set("k", "lost")), StorageIoError);
        EXPECT_THROW(awaitResult(store.set("new", 1)), StorageIoError);
        EXPECT_EQ(awaitResult(store.get("k")), Json("kept")) << "memory unchanged";
        EXPECT_EQ(awaitResult(store.get("new")), std::nullopt);
        EXPECT_NO_THROW(awaitResult(store.remove("absent"))) << "nothing to write";
        EXPECT_THROW(awaitResult(store.remove("k")), StorageIoError);
        EXPECT_EQ(awaitResult(store.get("k")), Json("kept"));
    }
    EXPECT_EQ(readAll(filePath), before) << "file unchanged";
    EXPECT_EQ(QDir(directory).entryList(QDir::Files | QDir::Hidden), QStringList{"preferences.json"});

    // Gives the write permission back, which the temporary folder also needs to delete its
    // contents at the end.
    ASSERT_TRUE(QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    JsonFilePreferencesStore reopened(directory);
    EXPECT_EQ(awaitResult(reopened.get("k")), Json("kept"));
}
