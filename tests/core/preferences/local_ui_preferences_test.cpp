/*
 * Runs the UI preferences over a fake store and a virtual clock, with fresh ones for each test. A
 * test seeds the store or makes one of its operations fail, awaits a call with awaitReady, then
 * checks both the returned value and what is left under the key. Unusable values read as absent
 * and are removed, except workspace entries of another scope or version, which stay. Panel size
 * and workspace calls hide store failures from the caller; the voice priority calls pass them on.
 */
#include "base/async/virtual_scheduler.h"
#include "core/preferences/preferences_local_ui_preferences.h"

#include "await_ready.h"
#include "support/fakes/fake_preferences_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString panelKey = QString::fromLatin1(PreferencesLocalUiPreferences::panelSizeKey);
const QString workspaceKey = QString::fromLatin1(PreferencesLocalUiPreferences::islandWorkspaceKey);
const QString voicePriorityKey = QString::fromLatin1(PreferencesLocalUiPreferences::voicePriorityModeKey);

class LocalUiPreferencesTest : public ::testing::Test {
protected:
    async::VirtualScheduler scheduler;
    std::shared_ptr<FakePreferencesStore> store = std::make_shared<FakePreferencesStore>();
    // Must stay declared after store and scheduler: members are initialized in order of
    // declaration, and this one is built from both.
    PreferencesLocalUiPreferences preferences{store, scheduler};

    // The defaults here, in saveWorkspace and in workspaceEntry name the same user and island, so
    // calls without arguments meet the same entry.
    std::optional<IslandWorkspacePreference> readWorkspace(const QString &user = "u1", const QString &island = "i1")
    {
        return awaitReady(preferences.readIslandWorkspace(user, island));
    }
    void saveWorkspace(const QString &user = "u1", const QString &island = "i1", const QString &panel = "chat",
                       std::optional<QString> target = QStringLiteral("obj-1"))
    {
        awaitReady(preferences.saveIslandWorkspace(user, island, panel, std::move(target)));
    }
    // A workspace entry for (u1, i1) saved now, with one member replaced.
    Json workspaceEntry()
    {
        Json entry = Json::object();
        entry["version"] = 1;
        // Has to be the digest for u1 and i1; with another scope, a read would take the entry for
        // someone else's and return nothing.
        entry["scope"] = PreferencesLocalUiPreferences::workspaceScope("u1", "i1")->toStdString();
        entry["panel"] = "chat";
        entry["targetObjectId"] = "obj-1";
        // Taken from the virtual clock, so the entry is fresh until a test moves that clock.
        entry["savedAt"] = scheduler.wallNowMs();
        return entry;
    }
};

} // namespace

TEST_F(LocalUiPreferencesTest, PanelSizeReadsTable)
{
    // A case with kept false expects the read to remove the stored value as well as return
    // nothing.
    struct Case {
        const char *name;
        Json stored;
        std::optional<ContentRoomPanelSizePreference> expected;
        bool kept;
    };
    // Stored preferences are JSON documents held as text, so the document is wrapped in a JSON
    // string. The last row stores a bare object instead and is refused.
    const auto text = [](const char *json) { return Json(std::string(json)); };
    // Both limits are inclusive: width 360 to 720, height 360 to 1200. In the row "longer than
    // 1024" the document has 38 characters, and 990 spaces bring it to 1028. Trailing spaces are
    // valid JSON, so nothing but the length can refuse it.
    const Case cases[] = {
        {"valid", text(R"({"version":1,"width":480,"height":600})"), ContentRoomPanelSizePreference{480, 600}, true},
        {"lower bounds", text(R"({"version":1,"width":360,"height":360})"), ContentRoomPanelSizePreference{360, 360}, true},
        {"upper bounds", text(R"({"version":1,"width":720.0,"height":1200})"), ContentRoomPanelSizePreference{720, 1200}, true},
        {"another version goes", text(R"({"version":2,"width":480,"height":600})"), std::nullopt, false},
        {"width 359", text(R"({"version":1,"width":359,"height":600})"), std::nullopt, false},
        {"width 721", text(R"({"version":1,"width":721,"height":600})"), std::nullopt, false},
        {"height 1201", text(R"({"version":1,"width":480,"height":1201})"), std::nullopt, false},
        {"height 359", text(R"({"version":1,"width":480,"height":359})"), std::nullopt, false},
        {"width as text", text(R"({"version":1,"width":"480","height":600})"), std::nullopt, false},
        {"height missing", text(R"({"version":1,"width":480})"), std::nullopt, false},
        {"version missing", text(R"({"width":480,"height":600})"), std::nullopt, false},
        {"version as text", text(R"({"version":"1","width":480,"height":600})"), std::nullopt, false},
        {"root not an object", text("[480,600]"), std::nullopt, false},
        {"not JSON", text("{version"), std::nullopt, false},
        {"empty text", text(""), std::nullopt, false},
        {"longer than 1024", Json(std::string(R"({"version":1,"width":480,"height":600})") + std::string(990, ' ')),
         std::nullopt, false},
        {"not text", Json::object({{"version", 1}, {"width", 480}, {"height", 600}}), std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->erase(panelKey);
        store->seed(panelKey, c.stored);
        EXPECT_EQ(awaitReady(preferences.readContentRoomPanelSize()), c.expected);
        EXPECT_EQ(store->contains(panelKey), c.kept);
    }
}

TEST_F(LocalUiPreferencesTest, PanelSizeAtTheLengthLimitIsRead)
{
    const std::string json = R"({"version":1,"width":480,"height":600})";
    // Pads the 38 characters with 986 spaces to exactly 1024, the longest text that is still read.
    store->seed(panelKey, Json(json + std::string(1024 - json.size(), ' ')));
    EXPECT_EQ(awaitReady(preferences.readContentRoomPanelSize()), (ContentRoomPanelSizePreference{480, 600}));
}

TEST_F(LocalUiPreferencesTest, PanelSizeReadWithoutValueOrWithFailingStoreRemovesNothing)
{
    EXPECT_EQ(awaitReady(preferences.readContentRoomPanelSize()), std::nullopt);
    store->failAlways(fakes::StoreOp::Read);
    EXPECT_EQ(awaitReady(preferences.readContentRoomPanelSize()), std::nullopt);
    // A failed read leaves the panel size alone, unlike a failed workspace read, which removes its
    // key.
    EXPECT_EQ(store->count(fakes::StoreOp::Remove), 0);
}

TEST_F(LocalUiPreferencesTest, PanelSizeSaveWritesOnlyValidSizesAndSwallowsStoreFailures)
{
    awaitReady(preferences.saveContentRoomPanelSize({480.5, 600}));
    // Compares the stored text itself, which fixes member order and number format: sizes are
    // doubles, so 600 is written as 600.0.
    EXPECT_EQ(store->peek(panelKey), Json(R"({"version":1,"width":480.5,"height":600.0})"));
    EXPECT_EQ(awaitReady(preferences.readContentRoomPanelSize()), (ContentRoomPanelSizePreference{480.5, 600}));

    // NaN needs care in the range check: every ordered comparison with it is false, so a test for
    // "too small or too large" would let it through. JSON has no way to write NaN or infinity. A
    // refused save leaves the earlier value in place.
    for (const ContentRoomPanelSizePreference invalid :
         {ContentRoomPanelSizePreference{721, 600}, ContentRoomPanelSizePreference{480, 1200.5},
          ContentRoomPanelSizePreference{std::numeric_limits<double>::quiet_NaN(), 600},
          ContentRoomPanelSizePreference{std::numeric_limits<double>::infinity(), 600}}) {
        awaitReady(preferences.saveContentRoomPanelSize(invalid));
        EXPECT_EQ(store->peek(panelKey), Json(R"({"version":1,"width":480.5,"height":600.0})"));
    }

    store->failAlways(fakes::StoreOp::Write);
    EXPECT_NO_THROW(awaitReady(preferences.saveContentRoomPanelSize({500, 600})));
}

// The separator between the two parts keeps pairs apart that would otherwise join to the same
// text, such as ("ab", "c") and ("a", "bc").
TEST_F(LocalUiPreferencesTest, WorkspaceIsStoredUnderTheDigestOfUserAndIsland)
{
    // Digests computed independently (Python hashlib) over "user-1 U+001F island-1" and "用户 U+001F 岛".
    EXPECT_EQ(PreferencesLocalUiPreferences::workspaceScope("user-1", "island-1"),
              QStringLiteral("a6c86b1512e12141462486d5635911b44e04575d7814adee69a00e7bd5b9d610"));
    // The non-ASCII pair fixes the text encoding used for the digest; plain ASCII gives the same
    // bytes in Latin-1 and UTF-8.
    EXPECT_EQ(PreferencesLocalUiPreferences::workspaceScope(QStringLiteral("用户"), QStringLiteral("岛")),
              QStringLiteral("1769a687e8e84e1245e093ab34ea7134f889fcd5dc32b6fbadbfcd793d98227d"));

    saveWorkspace("user-1", "island-1", "chat", QStringLiteral("obj_1-A"));
    const std::string expected = R"({"version":1,"scope":"a6c86b1512e12141462486d5635911b44e04575d7814adee69a00e7bd5b9d610",)"
                                 R"("panel":"chat","targetObjectId":"obj_1-A","savedAt":)"
        + std::to_string(scheduler.wallNowMs()) + "}";
    EXPECT_EQ(store->peek(workspaceKey), Json(expected));

    // All workspaces share one key, so this save replaces the previous entry. A missing target is
    // written as null instead of being left out.
    saveWorkspace("user-1", "island-1", "voiceRooms", std::nullopt);
    const Json written = Json::parse(store->peek(workspaceKey)->get<std::string>());
    EXPECT_TRUE(written.at("targetObjectId").is_null());
    EXPECT_EQ(readWorkspace("user-1", "island-1"), (IslandWorkspacePreference{"voiceRooms", std::nullopt}));
}

TEST_F(LocalUiPreferencesTest, WorkspaceFreshnessInVirtualTime)
{
    struct Case {
        const char *name;
        std::chrono::milliseconds shift; // how far the clock moves after saving
        bool restored;
    };
    // A workspace is good from 5 minutes ahead of the clock to 30 minutes old, both ends included.
    // The allowance ahead covers a clock that was set back after saving.
    const Case cases[] = {
        {"29 minutes later", 29min, true},
        {"exactly 30 minutes later", 30min, true},
        {"31 minutes later", 31min, false},
        {"saved 4 minutes ahead of the clock", -4min, true},
        {"saved exactly 5 minutes ahead", -5min, true},
        {"saved 6 minutes ahead of the clock", -6min, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->erase(workspaceKey);
        saveWorkspace();
        // Time can only be advanced forwards; for a negative shift the wall clock is set back
        // instead, which leaves savedAt in the future. The shifts add up over the rows, but each
        // row saves again first, so its age is counted from the current time.
        if (c.shift.count() >= 0) {
            scheduler.advance(c.shift);
        } else {
            scheduler.setWallNow(scheduler.wallNow().addMSecs(c.shift.count()));
        }
        const auto restored = readWorkspace();
        EXPECT_EQ(restored.has_value(), c.restored);
        EXPECT_EQ(store->contains(workspaceKey), c.restored) << "a stale workspace is removed";
        if (c.restored) {
            EXPECT_EQ(*restored, (IslandWorkspacePreference{"chat", QStringLiteral("obj-1")}));
        }
    }
}

TEST_F(LocalUiPreferencesTest, WorkspaceOfAnotherIslandOrUserIsLeftInPlace)
{
    saveWorkspace("u1", "islandA");
    const Json stored = store->peek(workspaceKey).value();

    // A scope that does not match reads as absent, and neither a read nor a clear may remove the
    // entry, since it belongs to another user or island. The same calls with the right pair then
    // restore and remove it.
    EXPECT_EQ(readWorkspace("u1", "islandB"), std::nullopt);
    EXPECT_EQ(readWorkspace("u2", "islandA"), std::nullopt);
    awaitReady(preferences.clearIslandWorkspace("u1", "islandB"));
    awaitReady(preferences.clearIslandWorkspace("u2", "islandA"));
    EXPECT_EQ(store->peek(workspaceKey), stored);
    EXPECT_EQ(store->count(fakes::StoreOp::Remove), 0);

    EXPECT_TRUE(readWorkspace("u1", "islandA").has_value());
    awaitReady(preferences.clearIslandWorkspace("u1", "islandA"));
    EXPECT_FALSE(store->contains(workspaceKey));
}

TEST_F(LocalUiPreferencesTest, WorkspaceReadsTable)
{
    struct Case {
        const char *name;
        std::function<Json(Json)> edit; // the stored value made from a valid entry
        bool restored;
        bool kept;
    };
    // Builds an edit that sets one member and turns the entry into text, the form in which the
    // store holds it.
    const auto member = [](const char *key, Json value) {
        return [key, value](Json entry) {
            entry[key] = value;
            return Json(entry.dump());
        };
    };
    const auto without = [](const char *key) {
        return [key](Json entry) {
            entry.erase(key);
            return Json(entry.dump());
        };
    };
    const auto raw = [](Json value) { return [value](Json) { return value; }; };
    // Version and scope decide first: if either is wrong, the entry is left alone, whereas a panel
    // size of another version is removed. Once both match, any other bad member makes the entry
    // unusable and it is removed. The largest unsigned 64-bit savedAt is there because it would
    // turn into -1 if forced into a signed integer.
    const Case cases[] = {
        {"valid", member("panel", "chat"), true, true},
        {"null target", member("targetObjectId", nullptr), true, true},
        {"absent target", without("targetObjectId"), true, true},
        {"version 2 stays", member("version", 2), false, true},
        {"no version stays", without("version"), false, true},
        {"scope of someone else stays", member("scope", "abc"), false, true},
        {"scope not text stays", member("scope", 7), false, true},
        {"panel with a leading digit", member("panel", "1chat"), false, false},
        {"panel of 65 characters", member("panel", std::string(65, 'a')), false, false},
        {"panel missing", without("panel"), false, false},
        {"target with a dot", member("targetObjectId", "obj.1"), false, false},
        {"target of 129 characters", member("targetObjectId", std::string(129, 'a')), false, false},
        {"target a number", member("targetObjectId", 12), false, false},
        {"savedAt a real", member("savedAt", 1800000000000.0), false, false},
        {"savedAt text", member("savedAt", "1800000000000"), false, false},
        {"savedAt beyond any instant", member("savedAt", 9'000'000'000'000'000LL), false, false},
        {"savedAt beyond 64 bits", member("savedAt", std::numeric_limits<std::uint64_t>::max()), false, false},
        {"root an array", raw(Json("[]")), false, false},
        {"not JSON", raw(Json("{\"version\":")), false, false},
        {"empty text", raw(Json("")), false, false},
        {"longer than 4096", [](Json entry) { return Json(entry.dump() + std::string(4096, ' ')); }, false, false},
        {"not text", [](Json entry) { return entry; }, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store->erase(workspaceKey);
        store->seed(workspaceKey, c.edit(workspaceEntry()));
        EXPECT_EQ(readWorkspace().has_value(), c.restored);
        EXPECT_EQ(store->contains(workspaceKey), c.kept);
    }
}

// Even when the store cannot be read, the workspace read tries to remove the key and still returns
// nothing.
TEST_F(LocalUiPreferencesTest, WorkspaceReadFailureRemovesTheKeyAndNeverThrows)
{
    saveWorkspace();
    store->failAlways(fakes::StoreOp::Read);
    EXPECT_EQ(readWorkspace(), std::nullopt);
    EXPECT_EQ(store->count(fakes::StoreOp::Remove), 1);

    // Read failures must be lifted first, or the seeded text would never be reached and the
    // removal would not be tried because of it.
    store->clearFailures();
    store->failAlways(fakes::StoreOp::Remove);
    store->seed(workspaceKey, Json("garbage"));
    EXPECT_EQ(readWorkspace(), std::nullopt) << "a failing removal is ignored";
}

TEST_F(LocalUiPreferencesTest, ClearRemovesWhatCannotBeRead)
{
    // None of these values has a scope to compare, so clearing removes them for whoever asks,
    // while a readable entry of someone else stays.
    for (const Json &stored : {Json("not json"), Json("[1]"), Json(""), Json(12)}) {
        store->seed(workspaceKey, stored);
        awaitReady(preferences.clearIslandWorkspace("u1", "i1"));
        EXPECT_FALSE(store->contains(workspaceKey)) << stored.dump();
    }
    store->failAlways(fakes::StoreOp::Read);
    EXPECT_NO_THROW(awaitReady(preferences.clearIslandWorkspace("u1", "i1")));
}

TEST_F(LocalUiPreferencesTest, UnsafeScopePartsMakeEveryWorkspaceOperationDoNothing)
{
    // The limit is 256 QChars, not bytes: 岛 takes three bytes in UTF-8, so the longest accepted
    // part has 768 of them, while 257 plain letters are too many.
    const QString longest(256, QChar(u'岛'));
    const QString tooLong(257, QChar(u'a'));
    ASSERT_TRUE(PreferencesLocalUiPreferences::workspaceScope(longest, longest).has_value());

    for (const auto &[user, island] : {std::pair<QString, QString>{tooLong, "i1"}, {"u1", tooLong}, {"", "i1"}, {"u1", ""}}) {
        saveWorkspace(user, island);
        EXPECT_FALSE(store->contains(workspaceKey));
    }

    // Puts a real entry in place, so that the refused read and clear below have something they
    // could have touched.
    saveWorkspace("u1", "i1");
    EXPECT_EQ(readWorkspace(tooLong, "i1"), std::nullopt);
    awaitReady(preferences.clearIslandWorkspace(tooLong, "i1"));
    EXPECT_TRUE(store->contains(workspaceKey));
}

TEST_F(LocalUiPreferencesTest, WorkspaceSaveRefusesInvalidPanelOrTargetAndSwallowsStoreFailures)
{
    // A leading digit in the panel, a space in the target, and an empty target. The last differs
    // from std::nullopt, which validly means that there is no target.
    saveWorkspace("u1", "i1", "1chat");
    saveWorkspace("u1", "i1", "chat", QStringLiteral("obj 1"));
    saveWorkspace("u1", "i1", "chat", QString());
    EXPECT_FALSE(store->contains(workspaceKey));

    store->failAlways(fakes::StoreOp::Write);
    EXPECT_NO_THROW(saveWorkspace());
}

TEST_F(LocalUiPreferencesTest, VoicePriorityModeIsAPlainBooleanAndLetsStoreFailuresThrough)
{
    // Nothing is stored yet, and absence reads as false.
    EXPECT_FALSE(awaitReady(preferences.readVoicePriorityMode()));
    awaitReady(preferences.saveVoicePriorityMode(true));
    EXPECT_EQ(store->peek(voicePriorityKey), Json(true));
    EXPECT_TRUE(awaitReady(preferences.readVoicePriorityMode()));

    // The text "true" is not converted; the read gives false and drops the value.
    store->seed(voicePriorityKey, Json("true"));
    EXPECT_FALSE(awaitReady(preferences.readVoicePriorityMode()));
    EXPECT_FALSE(store->contains(voicePriorityKey)) << "a value that is not a boolean is removed";

    store->failAlways(fakes::StoreOp::Read);
    // Unlike the other preferences, a store failure here reaches the caller, rethrown by
    // awaitReady.
    EXPECT_THROW(awaitReady(preferences.readVoicePriorityMode()), fakes::FakeStoreError);
    store->failAlways(fakes::StoreOp::Write);
    EXPECT_THROW(awaitReady(preferences.saveVoicePriorityMode(false)), fakes::FakeStoreError);
}
