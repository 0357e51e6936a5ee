/*
 * Checks two controllers that each send one write at a time: one sets the default island, the
 * other renames an island. HeldCalls keeps a write open until the test answers or fails it, so the
 * state in between can be checked, along with what a second request or a change of user does
 * meanwhile. The results reach the rest of the application through callbacks, which here append to
 * lists. A started task is kept in a variable while its write is open and asked for its result
 * after the answer.
 */
#include "features/islands/controllers/island_name_controller.h"
#include "features/islands/controllers/island_switcher_controller.h"
#include "held_calls.h"

#include <gtest/gtest.h>

namespace {

// The controller with its surroundings. The callbacks hold a pointer to this object, so it must
// stay where it was built.
struct Switching {
    HeldCalls<CurrentUser, QString> write;
    // Looked up by the controller through a callback, so a test can change the user while a write
    // is open.
    std::optional<QString> signedIn = QStringLiteral("u1");
    QList<CurrentUser> appliedUsers;
    QStringList appliedDefaults;
    std::unique_ptr<IslandSwitcherController> controller;

    // The user the controller is made for, independent of signedIn; nullopt means that nobody was
    // signed in at that time.
    explicit Switching(std::optional<QString> atCreation = QStringLiteral("u1"))
    {
        controller = std::make_unique<IslandSwitcherController>(IslandSwitcherController::Dependencies{
            .userIdAtCreation = atCreation,
            .currentUserId = [this] { return signedIn; },
            .setDefaultIsland = [this](QString islandId) { return write.call(islandId); },
            .applyCurrentUser = [this](CurrentUser user) { appliedUsers.append(user); },
            .applyDefaultIsland = [this](QString islandId) { appliedDefaults.append(islandId); },
        });
    }
};

TEST(IslandSwitcherController, SwitchesAndPatchesTheSessionAndTheList)
{
    Switching s;
    auto done = started(s.controller->setDefaultIsland("isl_2"));
    EXPECT_EQ(s.controller->state().switchingIslandId, "isl_2");
    // A second switch is refused while the first is open, without a write, and does not disturb
    // the first.
    auto refused = started(s.controller->setDefaultIsland("isl_3"));
    EXPECT_FALSE(refused.result());
    EXPECT_EQ(s.write.count(), 1);
    s.write.answer(CurrentUser{.id = QStringLiteral("u1")});
    EXPECT_TRUE(done.result());
    EXPECT_EQ(s.appliedDefaults, QStringList{"isl_2"});
    EXPECT_EQ(s.appliedUsers.size(), 1);
    EXPECT_FALSE(s.controller->state().switchingIslandId);
}

TEST(IslandSwitcherController, RefusesOrDropsTheResultForAnotherSignedInUser)
{
    // Without a user at creation the switch fails before a write is made, even though signedIn
    // holds u1.
    Switching noUser(std::nullopt);
    EXPECT_FALSE(started(noUser.controller->setDefaultIsland("isl_2")).result());
    EXPECT_EQ(noUser.write.count(), 0);

    Switching s;
    auto done = started(s.controller->setDefaultIsland("isl_2"));
    // The answer for u1 arrives when u2 is signed in. Applying it would put u1's data into u2's
    // session, so it is dropped, and the state keeps the value it had during the write.
    s.signedIn = QStringLiteral("u2");
    s.write.answer(CurrentUser{.id = QStringLiteral("u1")});
    EXPECT_FALSE(done.result());
    EXPECT_TRUE(s.appliedUsers.isEmpty());
    EXPECT_TRUE(s.appliedDefaults.isEmpty());
    EXPECT_EQ(s.controller->state().switchingIslandId, "isl_2");
}

TEST(IslandSwitcherController, FailureIsKeptAndOtherErrorsGetTheSwitchFailure)
{
    Switching s;
    auto first = started(s.controller->setDefaultIsland("isl_2"));
    s.write.fail(apiFailure(ApiFailureKind::forbidden, "ISLAND_MEMBERSHIP_REQUIRED"));
    EXPECT_FALSE(first.result());
    EXPECT_EQ(s.controller->state().failure->code(), "ISLAND_MEMBERSHIP_REQUIRED");
    // Accepted because the failure ended the first switch; starting again also clears the old
    // failure.
    auto second = started(s.controller->setDefaultIsland("isl_2"));
    EXPECT_FALSE(s.controller->state().failure);
    // An error that is not an ApiFailure has no code to show, so the controller puts its own
    // failure in its place.
    s.write.failWith(std::make_exception_ptr(std::runtime_error("x")));
    EXPECT_EQ(s.controller->state().failure->code(), "DEFAULT_ISLAND_UPDATE_FAILED");
    EXPECT_EQ(s.controller->state().failure->message(), "暂时无法设置常驻岛，请稍后再试。");
}

// shown records every name handed to the display, in order, so a test can see the early name and
// what replaced it.
struct Naming {
    HeldCalls<IslandWriteResult, std::pair<QString, QString>> write;
    QList<std::pair<QString, QString>> shown;
    IslandNameController controller{IslandNameController::Dependencies{
        .updateIsland = [this](QString id, QString name) { return write.call({id, name}); },
        .applyName = [this](const QString &id, const QString &name) { shown.append({id, name}); },
    }};
    IslandSummary island{.id = QStringLiteral("isl_1"), .name = QStringLiteral("旧名")};

    static IslandWriteResult result(const QString &name)
    {
        return {IslandSummary{.id = QStringLiteral("isl_1"), .name = name}, IslandMembership{}};
    }
};

TEST(IslandNameController, RefusesBlankAndOverlongNamesWithoutWriting)
{
    // Exactly the longest name allowed; one more letter makes 81 and is refused, as is a name of
    // blanks.
    const QString eighty(80, QChar(u'屿'));
    for (const QString &name : {QStringLiteral("   "), eighty + QStringLiteral("a")}) {
        Naming n;
        EXPECT_FALSE(started(n.controller.rename(n.island, name)).result());
        EXPECT_EQ(n.controller.state().failure->code(), "ISLAND_NAME_INVALID");
        EXPECT_EQ(n.write.count(), 0);
        EXPECT_TRUE(n.shown.isEmpty());
    }
    Naming n;
    // 83 characters with the blanks, but the name is trimmed before it is measured, and the
    // trimmed form is what gets written.
    auto saving = started(n.controller.rename(n.island, QStringLiteral("  ") + eighty + QStringLiteral(" ")));
    ASSERT_EQ(n.write.count(), 1);
    EXPECT_EQ(n.write.lastArgs().second, eighty);
}

TEST(IslandNameController, SameNameNeedsNoWriteAndClearsTheFailure)
{
    // The first rename, with an empty name, is there to leave a failure behind. The second trims
    // to the present name and succeeds without a write, and so has to clear that failure itself.
    Naming n;
    (void)started(n.controller.rename(n.island, QString()));
    EXPECT_TRUE(started(n.controller.rename(n.island, QStringLiteral(" 旧名 "))).result());
    EXPECT_FALSE(n.controller.state().failure);
    EXPECT_EQ(n.write.count(), 0);
}

TEST(IslandNameController, ShowsAtOnceTakesTheServersNameAndRollsBackAFailure)
{
    Naming n;
    auto saved = started(n.controller.rename(n.island, QStringLiteral("新名")));
    EXPECT_TRUE(n.controller.state().isSaving);
    // Refused while the first is being saved; its name never appears in shown.
    EXPECT_FALSE(started(n.controller.rename(n.island, QStringLiteral("再改"))).result());
    n.write.answer(Naming::result(QStringLiteral("新名·规范")));
    EXPECT_TRUE(saved.result());
    // The new name is shown before the server answers, then replaced by the form the server
    // returned.
    EXPECT_EQ(n.shown, (QList<std::pair<QString, QString>>{{"isl_1", "新名"}, {"isl_1", "新名·规范"}}));

    Naming failing;
    auto failed = started(failing.controller.rename(failing.island, QStringLiteral("新名")));
    failing.write.fail(apiFailure(ApiFailureKind::server, "SERVER_ERROR"));
    EXPECT_FALSE(failed.result());
    // The early name has to be taken back, so the old one is shown again.
    EXPECT_EQ(failing.shown.back(), (std::pair<QString, QString>{"isl_1", "旧名"}));
    EXPECT_EQ(failing.controller.state().failure->code(), "SERVER_ERROR");
    EXPECT_FALSE(failing.controller.state().isSaving);
}

} // namespace
