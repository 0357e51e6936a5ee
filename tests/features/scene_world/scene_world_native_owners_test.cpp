// The application's registry of scene owners: one token per keep-alive, a new owner only after
// the replies of the one before were finalised, replies retained by one birth at a time, and a
// disposal that leaves a changed owner alone.

#include "features/island_scene/scene_world/host/scene_world_native_owners.h"
#include "shared/errors/state_error.h"

#include <gtest/gtest.h>

namespace {

TEST(SceneWorldNativeOwners, AKeepAliveHasOneOwnerUntilItIsDisposed)
{
    SceneWorldNativeOwners owners;
    const QString token = owners.reserve(QStringLiteral("k1"));
    EXPECT_FALSE(token.isEmpty());
    for (const QChar c : token) {
        EXPECT_TRUE(c.isDigit()) << "digits only";
    }
    EXPECT_EQ(owners.reserve(QStringLiteral("k1")), token) << "reserved once";
    EXPECT_NE(owners.reserve(QStringLiteral("k2")), token);
    owners.begin(QStringLiteral("k1"), token);
    owners.retainReplies(QStringLiteral("k1"), token);
    owners.retainReplies(QStringLiteral("k1"), token);

    // Another birth cannot take the keep-alive, nor its replies, before they are finalised.
    EXPECT_THROW(owners.begin(QStringLiteral("k1"), QStringLiteral("77")), StateError);
    EXPECT_THROW(owners.retainReplies(QStringLiteral("k1"), QStringLiteral("77")), StateError);
    EXPECT_FALSE(owners.finalizeReplies(QStringLiteral("k1"), QStringLiteral("77")));
    EXPECT_TRUE(owners.retainsReplies(QStringLiteral("k1")));
    EXPECT_TRUE(owners.finalizeReplies(QStringLiteral("k1"), token));
    EXPECT_FALSE(owners.finalizeReplies(QStringLiteral("k1"), token)) << "once";
    owners.begin(QStringLiteral("k1"), QStringLiteral("77"));
    EXPECT_EQ(owners.ownerOf(QStringLiteral("k1")), QStringLiteral("77"));

    // A disposal for the earlier owner leaves the new one in place.
    EXPECT_FALSE(owners.dispose(QStringLiteral("k1"), token));
    EXPECT_EQ(owners.ownerOf(QStringLiteral("k1")), QStringLiteral("77"));
    EXPECT_TRUE(owners.dispose(QStringLiteral("k1"), QStringLiteral("77")));
    EXPECT_FALSE(owners.ownerOf(QStringLiteral("k1")));
    EXPECT_TRUE(owners.dispose(QStringLiteral("k2"), std::nullopt)) << "no token: whatever owner";
    EXPECT_EQ(owners.ownedKeepAlives(), 0);
}

TEST(SceneWorldNativeOwners, RepliesAreRetainedOnlyForTheKeepAlivesOwner)
{
    SceneWorldNativeOwners owners;
    EXPECT_THROW(owners.retainReplies(QStringLiteral("k1"), QStringLiteral("1")), StateError) << "no owner";
    const QString token = owners.reserve(QStringLiteral("k1"));
    EXPECT_THROW(owners.retainReplies(QStringLiteral("k1"), token + u'9'), StateError);
    EXPECT_NO_THROW(owners.retainReplies(QStringLiteral("k1"), token));
}

} // namespace
