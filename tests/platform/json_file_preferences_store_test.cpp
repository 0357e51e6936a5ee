/*
 * Tests the preferences store on real files: what it keeps in memory, what reaches the disk and
 * when, and how it treats damaged or blocked files. Operations are queued and finish through the
 * event loop, so the cases either block in awaitResult() or start several calls and pump the loop
 * with waitUntil(). To see what is really on disk they read the file directly or open a second
 * store on the same folder, since a store that has loaded answers from memory. One case runs this
 * test program again as a child and kills it while it writes.
 */
#include "platform/directory_sync.h"
#include "platform/json_file_preferences_store.h"
#include "platform/storage_io_error.h"

#include "platform_test_support.h"

#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using Json = nlohmann::ordered_json;
using platform_test::readAll;
using platform_test::start;
using platform_test::writeAll;
using vantrel::test::awaitResult;
using vantrel::test::waitUntil;

namespace {

class JsonFilePreferencesStoreTest : public ::testing::Test {
protected:
    // Order matters: the store is built from directory, which is built from temp. Being declared
    // first, temp is also destroyed last, after the store has finished with the folder.
    QTemporaryDir temp;
    QString directory = QDir(temp.path()).filePath("app");
    JsonFilePreferencesStore store{directory};

    // A failed operation is rethrown by awaitResult(), so a case can expect StorageIoError from
    // the call itself.
    [[nodiscard]] std::optional<Json> get(JsonFilePreferencesStore &from, const QString &key) const
    {
        return awaitResult(from.get(key));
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
    ASSERT_NO_THROW(awaitResult(store.set("vantrel.ui.islandWorkspace.v1", nested)));
    ASSERT_NO_THROW(awaitResult(store.set("vantrel.auth.logoutTombstone", true)));
    ASSERT_NO_THROW(awaitResult(store.set("count", 3)));
    EXPECT_EQ(get("count"), Json(3));

    JsonFilePreferencesStore reopened(directory);
    const std::optional<Json> read = get(reopened, "vantrel.ui.islandWorkspace.v1");
    ASSERT_TRUE(read.has_value());
    // The texts are compared because == on Json values takes 3 and 3.0 as equal and would miss a
    // changed number kind.
    EXPECT_EQ(read->dump(), nested.dump()) << "key order and number kinds survive";
    EXPECT_TRUE((*read)["a"].is_number_float());
    EXPECT_EQ(get(reopened, "vantrel.auth.logoutTombstone"), Json(true));

    ASSERT_NO_THROW(awaitResult(store.remove("count")));
    ASSERT_NO_THROW(awaitResult(store.remove("never-there")));
    EXPECT_EQ(get("count"), std::nullopt);
    // A new store has nothing in memory, so this shows that the removal reached the file.
    EXPECT_EQ(get(*std::make_unique<JsonFilePreferencesStore>(directory), "count"), std::nullopt);
}

TEST_F(JsonFilePreferencesStoreTest, OperationsCompleteInCallOrder)
{
    std::vector<int> completed;
    const auto note = [&completed](int step) { return [&completed, step] { completed.push_back(step); }; };
    auto first = start(store.set("k", 1));
    auto second = start(store.set("k", 2));
    auto read = start(store.get("k"));
    auto removed = start(store.remove("k"));
    auto after = start(store.get("k"));
    auto last = start(store.set("other", true));
    // The futures have different result types; whenSettled() gives them a common one, so they fit
    // in one list. Each callback gets its position in the call order, 0 to 5, and adds it to
    // completed when its operation ends.
    for (int step = 0; const auto &operation : {first.whenSettled(), second.whenSettled(), read.whenSettled(),
                                                removed.whenSettled(), after.whenSettled(), last.whenSettled()}) {
        operation.onSettled(note(step++));
    }
    ASSERT_TRUE(waitUntil([&] { return last.isReady(); }, 15000));
    EXPECT_EQ(completed, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(first.hasFailed() || second.hasFailed() || removed.hasFailed() || last.hasFailed());
    // The read was queued between the second set and the remove, so it sees 2: not the earlier 1,
    // and not the later absence.
    EXPECT_EQ(read.result(), Json(2));
    EXPECT_EQ(after.result(), std::nullopt);
    EXPECT_EQ(Json::parse(readAll(store.filePath()).toStdString()), Json::parse(R"({"other":true})"));
}

TEST_F(JsonFilePreferencesStoreTest, ReadsAreServedFromMemoryAfterTheFirstLoad)
{
    ASSERT_NO_THROW(awaitResult(store.set("k", "mine")));
    // The store has loaded by now, so it does not notice this edit. Only a store opened afterwards
    // reads it.
    writeAll(store.filePath(), R"({"k": "changed behind its back"})");
    EXPECT_EQ(get("k"), Json("mine"));
    JsonFilePreferencesStore fresh(directory);
    EXPECT_EQ(get(fresh, "k"), Json("changed behind its back"));
}

TEST_F(JsonFilePreferencesStoreTest, EveryChangeRewritesTheWholeFileAndLeavesNoTemporaries)
{
    ASSERT_NO_THROW(awaitResult(store.set("k", "first")));
    ASSERT_NO_THROW(awaitResult(store.set("k", "second")));
    ASSERT_NO_THROW(awaitResult(store.set("other", 1)));
    EXPECT_EQ(Json::parse(readAll(store.filePath()).toStdString()), Json::parse(R"({"k":"second","other":1})"));
    EXPECT_EQ(files(), QStringList{"preferences.json"});
}

TEST_F(JsonFilePreferencesStoreTest, AValueSetAgainAsItIsLeavesTheFileAlone)
{
    ASSERT_NO_THROW(awaitResult(store.set("k", Json::parse(R"({"list":[1,"二"]})"))));
    ASSERT_NO_THROW(awaitResult(store.set("n", 1)));
    // Changed behind the store's back: only a write of the store's own would replace it.
    const QByteArray outside = R"({"outside": true})";
    // The foreign content serves as a marker: it stays for as long as the store does not write.
    writeAll(store.filePath(), outside);
    ASSERT_NO_THROW(awaitResult(store.set("k", Json::parse(R"({"list":[1,"二"]})"))));
    EXPECT_EQ(readAll(store.filePath()), outside) << "an unchanged value is not written again";
    // Equal as numbers, but not the same text: a change.
    ASSERT_NO_THROW(awaitResult(store.set("n", 1.0)));
    // The store writes its whole document from memory, so changing n alone also brings k back and
    // drops the foreign content.
    EXPECT_EQ(Json::parse(readAll(store.filePath()).toStdString()), Json::parse(R"({"k":{"list":[1,"二"]},"n":1.0})"));
    EXPECT_TRUE(Json::parse(readAll(store.filePath()).toStdString())["n"].is_number_float());
}

TEST_F(JsonFilePreferencesStoreTest, KeysSetTogetherLandTogetherOrNotAtAll)
{
    ASSERT_NO_THROW(awaitResult(store.set("server", "old server list")));
    ASSERT_NO_THROW(awaitResult(store.set("local", "old local list")));
    ASSERT_NO_THROW(awaitResult(store.setTogether({{"server", "new server list"}, {"local", "new local list"}})));
    EXPECT_EQ(get("server"), Json("new server list"));
    EXPECT_EQ(get(*std::make_unique<JsonFilePreferencesStore>(directory), "local"), Json("new local list"));

    // The replacement cannot land: neither key changes.
    ASSERT_TRUE(QFile::remove(store.filePath()));
    // With a non-empty directory at the file's path, the new file cannot be moved into place.
    ASSERT_TRUE(QDir().mkpath(QDir(store.filePath()).filePath("inner")));
    EXPECT_THROW(awaitResult(store.setTogether({{"server", "lost"}, {"local", "lost too"}})), StorageIoError);
    // These reads come from memory, which must not run ahead of the file: after a failed write
    // both keys still have their last saved values.
    EXPECT_EQ(get("server"), Json("new server list"));
    EXPECT_EQ(get("local"), Json("new local list"));
}

TEST_F(JsonFilePreferencesStoreTest, AFailedWriteChangesNothing)
{
    ASSERT_NO_THROW(awaitResult(store.set("k", "kept")));
    // A directory where the file should be: the replacement cannot land.
    ASSERT_TRUE(QFile::remove(store.filePath()));
    ASSERT_TRUE(QDir().mkpath(QDir(store.filePath()).filePath("inner")));
    EXPECT_THROW(awaitResult(store.set("k", "lost")), StorageIoError);
    EXPECT_EQ(get("k"), Json("kept"));
    EXPECT_THROW(awaitResult(store.remove("k")), StorageIoError);
    EXPECT_EQ(get("k"), Json("kept"));
}

TEST_F(JsonFilePreferencesStoreTest, ADamagedFileReadsAsEmptyAndIsMovedAside)
{
    // 100,000 levels would exhaust the stack while the document is copied or destroyed.
    const QByteArray deep = "{\"k\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    // The inputs are a cut-off object, two wrong top-level kinds, an empty file, bytes that are
    // not valid UTF-8, and nesting that is too deep.
    for (const QByteArray &damage : {QByteArray("{\"k\": "), QByteArray("[1, 2]"), QByteArray("\"text\""),
                                     QByteArray(), QByteArray("{\"k\": \"\xff\xfe\"}"), deep}) {
        // Sixteen bytes are enough to tell the inputs apart; the deep one is over 200,000 bytes
        // long.
        SCOPED_TRACE(damage.left(16).toHex().toStdString());
        QDir().mkpath(directory);
        writeAll(store.filePath(), damage);
        // Each round needs a new store, because one that has already loaded would not look at the
        // damaged file. The fixture's store only supplies the path here.
        JsonFilePreferencesStore damaged(directory);
        EXPECT_EQ(get(damaged, "k"), std::nullopt);
        EXPECT_FALSE(QFileInfo::exists(damaged.filePath()));
        // The copy from the round before is still there, so this also shows that a newer damaged
        // file replaces an older one.
        EXPECT_EQ(readAll(damaged.filePath() + ".damaged"), damage) << "kept aside for inspection";

        ASSERT_NO_THROW(awaitResult(damaged.set("k", 1)));
        EXPECT_EQ(get(*std::make_unique<JsonFilePreferencesStore>(directory), "k"), Json(1));
        QFile::remove(damaged.filePath());
    }
}

TEST_F(JsonFilePreferencesStoreTest, AnUnreadableFileFailsAndIsTriedAgainLater)
{
    ASSERT_TRUE(QDir().mkpath(QDir(store.filePath()).filePath("inner")));
    EXPECT_THROW(awaitResult(store.get("k")), StorageIoError);
    // The failed load must not be remembered as an empty document. Once the obstacle is gone, the
    // same store loads the file and finds 5.
    ASSERT_TRUE(QDir(store.filePath()).removeRecursively());
    writeAll(store.filePath(), R"({"k": 5})");
    EXPECT_EQ(get("k"), Json(5));
}

TEST_F(JsonFilePreferencesStoreTest, EveryChangeIsOnDiskWhenItCompletes)
{
    // Changes queued together may share one write; each still completes only once the file
    // holds it and every change queued before it (later ones may be there too). Every sixth
    // change removes the key set just before it.
    constexpr int kChanges = 24;
    // Entry i is the document's text once changes 0 to i are applied. Comparing texts works
    // because ordered_json keeps keys in the order they were added, here and in the file.
    std::vector<std::string> states; // the document after each change
    std::vector<std::string> mismatches;
    std::vector<async::SharedFuture<void>> changes;
    Json expected = Json::object();
    for (int i = 0; i < kChanges; ++i) {
        // Changes 5, 11, 17 and 23 are removals; change 5, for example, removes the k4 that change
        // 4 set.
        if (i % 6 == 5) {
            changes.push_back(start(store.remove(QStringLiteral("k%1").arg(i - 1))));
            expected.erase("k" + std::to_string(i - 1));
        } else {
            changes.push_back(start(store.set(QStringLiteral("k%1").arg(i), i)));
            expected["k" + std::to_string(i)] = i;
        }
        states.push_back(expected.dump());
        changes.back().onSettled([this, i, &states, &mismatches] {
            const std::string onDisk = Json::parse(readAll(store.filePath()).toStdString()).dump();
            // The search starts at entry i, so a file that lacks change i is a mismatch while one
            // that is further on is accepted. When change 2 completes, a file with k0 to k3
            // passes, but one with only k0 and k1 does not.
            if (std::find(states.begin() + i, states.end(), onDisk) == states.end()) {
                mismatches.push_back(std::to_string(i) + ": " + onDisk);
            }
        });
    }
    ASSERT_TRUE(waitUntil([&] { return changes.back().isReady(); }, 15000));
    EXPECT_EQ(mismatches, std::vector<std::string>{});
    for (const auto &change : changes) {
        EXPECT_FALSE(change.hasFailed());
    }
}

TEST_F(JsonFilePreferencesStoreTest, TheCallingThreadKeepsRunningWhileALargeValueIsWritten)
{
    int ticks = 0;
    QTimer timer;
    // An interval of 0 fires whenever the event loop comes round, so ticks grows only while this
    // thread is free to run it.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    // 8 << 20 is 8,388,608 characters, enough for the write to last over several turns of the
    // loop.
    const Json large = std::string(std::size_t{8} << 20, 'x');
    auto written = start(store.set("large", large));
    auto small = start(store.set("small", 1));
    EXPECT_FALSE(written.isReady()) << "the file is written off the calling thread";
    // Stays at -1 if the callback does not run, which then fails the check for at least 2 ticks.
    int ticksWhenWritten = -1;
    written.onSettled([&] { ticksWhenWritten = ticks; });
    bool smallAfterLarge = false;
    // Looks at the first write at the moment the second completes; checking after the wait could
    // not tell which came first.
    small.onSettled([&] { smallAfterLarge = written.isReady(); });

    ASSERT_TRUE(waitUntil([&] { return small.isReady(); }, 60000));
    timer.stop();
    EXPECT_FALSE(written.hasFailed() || small.hasFailed());
    EXPECT_GE(ticksWhenWritten, 2) << "the timer kept firing while the write was on disk";
    EXPECT_TRUE(smallAfterLarge) << "call order";
    JsonFilePreferencesStore reopened(directory);
    EXPECT_EQ(get(reopened, "large")->get_ref<const std::string &>().size(), std::size_t{8} << 20);
    EXPECT_EQ(get(reopened, "small"), Json(1));
}

TEST_F(JsonFilePreferencesStoreTest, AStoreDestroyedWithChangesQueuedWritesThemAndStillAnswers)
{
    // Held by pointer so that it can be destroyed in mid-test with its queue still full.
    auto owned = std::make_unique<JsonFilePreferencesStore>(directory);
    std::vector<async::SharedFuture<void>> changes;
    for (int i = 0; i < 8; ++i) {
        changes.push_back(start(owned->set(QStringLiteral("k%1").arg(i), i)));
    }
    changes.push_back(start(owned->remove(QStringLiteral("k0"))));
    auto read = start(owned->get(QStringLiteral("k7")));
    // The destructor returns only when the queued changes are on disk, so the file can be read on
    // the next line without running the event loop.
    owned.reset();

    // Before the event loop runs again (as when the application quits): everything is on disk.
    const Json onDisk = Json::parse(readAll(store.filePath()).toStdString());
    EXPECT_EQ(onDisk, Json::parse(R"({"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7})"));
    EXPECT_FALSE(read.isReady()) << "callers resume through the event loop";

    // The answers arrive although the store is gone. The read was queued last, so once it is ready
    // the changes before it must be too.
    ASSERT_TRUE(waitUntil([&] { return read.isReady(); }, 15000));
    for (const auto &change : changes) {
        EXPECT_TRUE(change.isReady() && !change.hasFailed());
    }
    EXPECT_EQ(read.result(), Json(7));
}

namespace {

// Names the environment variable that passes the folder to the child process. Its presence is also
// what tells the child's test to run.
const char *const kKillChild = "VANTREL_PREFERENCES_KILL_CHILD";

} // namespace

// The writing side of the test below: runs only when started by it.
TEST(JsonFilePreferencesStoreKillChild, WritesUntilKilled)
{
    // In an ordinary run of the whole suite the variable is unset, so the test skips itself.
    const QString directory = qEnvironmentVariable(kKillChild);
    if (directory.isEmpty()) {
        GTEST_SKIP() << "started by JsonFilePreferencesStoreKill";
    }
    JsonFilePreferencesStore store(directory);
    const Json payload = std::string(std::size_t{1} << 20, 'p'); // a write takes a while
    for (int i = 1; i <= 5000; ++i) {
        awaitResult(store.set("payload", payload));
        awaitResult(store.set("counter", i));
        // Printed only after the set has completed, and flushed at once, so each number the parent
        // reads stands for a change that must survive the kill.
        std::printf("%d\n", i);
        std::fflush(stdout);
    }
}

TEST(JsonFilePreferencesStoreKill, AChangeThatCompletedSurvivesAKill)
{
    QTemporaryDir device;
    ASSERT_TRUE(device.isValid());
    QProcess child;
    // Starts from the parent's own environment, so the child runs under the same settings with one
    // variable added.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kKillChild), device.path());
    child.setProcessEnvironment(environment);
    // The child's errors show up in this test's output, while its standard output stays readable
    // for the numbers.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=JsonFilePreferencesStoreKillChild.WritesUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(30000));

    QByteArray output;
    // Finds the highest number printed so far. Other lines, such as the test framework's own, do
    // not parse as numbers and are passed over. A line that has only partly arrived reads as a
    // smaller number, "1" for "12", and the maximum ignores it.
    const auto completed = [&output] {
        const QList<QByteArray> lines = output.split('\n');
        int last = 0;
        for (const QByteArray &line : lines) {
            bool ok = false;
            const int value = line.trimmed().toInt(&ok);
            last = ok ? std::max(last, value) : last;
        }
        return last;
    };
    // Four completed rounds make sure the kill lands among real writes. The loop also ends if the
    // child stops early, and the checks below then fail.
    while (completed() < 4 && child.state() == QProcess::Running) {
        child.waitForReadyRead(60000);
        output += child.readAllStandardOutput();
    }
    child.kill(); // SIGKILL: no destructor, no flush
    ASSERT_TRUE(child.waitForFinished(30000));
    // A normal exit would mean the child had finished its rounds and was not interrupted.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    // Picks up numbers printed between the last read and the kill; they count as completed too.
    output += child.readAllStandardOutput();
    const int reported = completed();
    ASSERT_GE(reported, 4);

    JsonFilePreferencesStore restarted(device.path());
    const std::optional<Json> counter = awaitResult(restarted.get("counter"));
    ASSERT_TRUE(counter.has_value() && counter->is_number_integer());
    // The file may be ahead of the output: with 4 reported, 5 may already be saved but not yet
    // printed. Less than 4 would be a lost change.
    EXPECT_GE(counter->get<int>(), reported) << "a completed change is on disk";
    EXPECT_EQ(awaitResult(restarted.get("payload"))->get_ref<const std::string &>().size(), std::size_t{1} << 20);
    // A half-written file would have been moved aside on loading, so its absence shows that the
    // kill left a whole document.
    EXPECT_FALSE(QFileInfo::exists(restarted.filePath() + ".damaged"));
}

TEST_F(JsonFilePreferencesStoreTest, TheDefaultLocationIsTheApplicationDataDirectory)
{
    // Only the path is looked at; no operation is started on the user's real preferences.
    JsonFilePreferencesStore defaultStore;
    EXPECT_TRUE(defaultStore.filePath().endsWith("/preferences.json"));
}

TEST(SyncParentDirectory, SyncsAnExistingFolderAndReportsAMissingOne)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The argument is a file's path, but only its folder is synced, so prefs.json itself need not
    // exist.
    EXPECT_TRUE(syncParentDirectory(folder.filePath(QStringLiteral("prefs.json"))));
    EXPECT_FALSE(syncParentDirectory(folder.filePath(QStringLiteral("missing/prefs.json"))));
}
