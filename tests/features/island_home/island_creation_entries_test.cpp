/*
 * Checks which creation tools each role is offered, in what order, and when an entry is shown but
 * switched off. The role's capabilities choose the entries, and two launcher flags then enable
 * terrain and imagining. Permission for an action is also checked by itself, apart from the list.
 */
#include "features/island_home/domain/island_creation_entries.h"

#include <gtest/gtest.h>

namespace {

// Folds order and enabled state into one list: a disabled terrain entry becomes "terrain(off)".
QStringList namesOf(const QList<IslandCreationEntry> &entries)
{
    QStringList names;
    for (const IslandCreationEntry &entry : entries) {
        names.append(islandCreationActionName(entry.action) + (entry.enabled ? QString() : QStringLiteral("(off)")));
    }
    return names;
}

} // namespace

TEST(IslandCreationEntries, EachRoleSeesTheToolsItMayUse)
{
    struct Case {
        const char *role;
        QStringList expected;
    };
    // Both launchers are closed here, so owners and admins still see terrain and imagining, but
    // disabled. The other roles do not get these entries at all: a missing permission hides a
    // tool, a missing launcher only disables it.
    const std::vector<Case> cases{
        {"OWNER", {"build", "terrain(off)", "imagine(off)", "versions", "stylist", "proposals"}},
        {"ADMIN", {"build", "terrain(off)", "imagine(off)", "versions", "stylist", "proposals"}},
        {"BUILDER", {"build", "versions", "stylist", "proposals"}},
        {"MEMBER", {"proposals"}},
        {"VISITOR", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role);
        const auto capabilities = IslandHomeCapabilities::resolve(true, false, QString::fromLatin1(c.role));
        EXPECT_EQ(namesOf(islandCreationEntries(capabilities, false, false)), c.expected);
    }
    // Without a role nothing is offered, even with both launchers open.
    EXPECT_TRUE(islandCreationEntries(IslandHomeCapabilities::resolve(true, false, std::nullopt), true, true).isEmpty());
}

TEST(IslandCreationEntries, TheLaunchersEnableTheirEntriesAndADisabledEntrySaysWhy)
{
    const auto owner = IslandHomeCapabilities::resolve(true, false, QStringLiteral("OWNER"));
    // The indexes follow the owner's order above: 1 is terrain, 2 is imagining. Each has its own
    // reason while its launcher is closed, and none once it is open.
    const auto closed = islandCreationEntries(owner, false, false);
    EXPECT_EQ(closed[1].reason, QStringLiteral("当前场景暂不可编辑"));
    EXPECT_EQ(closed[2].title, QStringLiteral("AI 构想"));
    EXPECT_EQ(closed[2].reason, QStringLiteral("场景就绪后可进入"));
    const auto open = islandCreationEntries(owner, true, true);
    EXPECT_EQ(namesOf(open), (QStringList{"build", "terrain", "imagine", "versions", "stylist", "proposals"}));
    EXPECT_TRUE(open[1].reason.isEmpty());
    EXPECT_TRUE(open[2].reason.isEmpty());
    // Build, terrain and imagining lead; the rest follow the divider.
    QList<bool> primary;
    // Read from the closed list, so being disabled does not cost an entry its leading place.
    for (const IslandCreationEntry &entry : closed) {
        primary.append(entry.primary);
    }
    EXPECT_EQ(primary, (QList<bool>{true, true, true, false, false, false}));
    EXPECT_TRUE(islandCreationActionAllowed(IslandCreationAction::imagine, owner));
    // The same actions are allowed for an owner and refused for a member, with no launcher
    // involved.
    for (const IslandCreationAction action : {IslandCreationAction::versions, IslandCreationAction::stylist}) {
        EXPECT_TRUE(islandCreationActionAllowed(action, owner));
        EXPECT_FALSE(islandCreationActionAllowed(action, IslandHomeCapabilities::resolve(true, false, QStringLiteral("MEMBER"))));
    }
}
