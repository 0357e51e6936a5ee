/*
 * Decides what the island page shows for one island id, in two steps. The first step weighs the
 * session, then the user's default island, then the list of memberships, and stops at the first
 * that settles the answer. The second step lets a ready result through only once the snapshot read
 * has succeeded. The functions keep no state, so the caller runs them again whenever an input
 * changes.
 */
#include "features/island_home/domain/island_home_state.h"

#include "core/network/api_failure.h"
#include "core/network/api_failure_user_message.h"
#include "features/islands/controllers/my_islands_state.h"
#include "features/session/domain/entities/session_state.h"

namespace {

const QString kActive = QStringLiteral("ACTIVE");
const QString kSessionUnavailable = QStringLiteral("默认岛状态暂时不可用。");
const QString kNoSession = QStringLiteral("请先使用开发账号登录。");
const QString kMyIslandsUnavailable = QStringLiteral("岛屿列表暂时无法读取，请稍后重试。");
const QString kSnapshotUnsynced = QStringLiteral("岛上资料暂时无法同步，请手动重试。");

bool isSignedIn(const SessionState &session)
{
    // A session without a default island still counts as signed in, because its user may enter
    // other islands through a membership.
    return (session.status == SessionStatus::authenticated || session.status == SessionStatus::noDefaultIsland) &&
           session.currentUser.has_value();
}

bool isDefaultIsland(const QString &islandId, const SessionState &session)
{
    return session.currentUser && session.currentUser->defaultIsland &&
           session.currentUser->defaultIsland->id == islandId;
}

} // namespace

QString islandHomeStatusName(IslandHomeStatus status)
{
    // There is no default label, so compilers that check enum switches can report a status without
    // a name; a value outside the enum yields a null string.
    switch (status) {
    case IslandHomeStatus::loading:
        return QStringLiteral("loading");
    case IslandHomeStatus::ready:
        return QStringLiteral("ready");
    case IslandHomeStatus::noDefaultIsland:
        return QStringLiteral("noDefaultIsland");
    case IslandHomeStatus::forbidden:
        return QStringLiteral("forbidden");
    case IslandHomeStatus::unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

IslandHomeState IslandHomeState::forbidden()
{
    return {IslandHomeStatus::forbidden, std::nullopt, std::nullopt, kIslandHomeForbiddenMessage};
}

IslandHomeState IslandHomeState::unavailable(QString message)
{
    return {IslandHomeStatus::unavailable, std::nullopt, std::nullopt, std::move(message)};
}

IslandHomeState IslandHomeState::ready(QString displayName, IslandSummary island)
{
    return {IslandHomeStatus::ready, std::move(displayName), std::move(island), std::nullopt};
}

bool islandHomeNeedsMyIslands(const QString &islandId, const SessionState &session)
{
    // True exactly when resolveIslandHomeState would get as far as reading its myIslands argument;
    // change the two together.
    return isSignedIn(session) && !isDefaultIsland(islandId, session);
}

IslandHomeState resolveIslandHomeState(const QString &islandId, const SessionState &session,
                                       const MyIslandsState *myIslands)
{
    // These cases settle the page without looking at the island id; only the two signed-in
    // statuses go on.
    switch (session.status) {
    case SessionStatus::resolving:
        return IslandHomeState::loading();
    case SessionStatus::noSession:
        return IslandHomeState::unavailable(kNoSession);
    case SessionStatus::offline:
    case SessionStatus::unauthenticated:
    case SessionStatus::forbidden:
    case SessionStatus::banned:
    case SessionStatus::error:
        return IslandHomeState::unavailable(session.failure ? apiFailureUserMessage(*session.failure) : kSessionUnavailable);
    case SessionStatus::authenticated:
    case SessionStatus::noDefaultIsland:
        break;
    }
    // A signed-in status does not by itself prove that a user is present, and the dereference
    // below needs one.
    if (!session.currentUser) {
        return IslandHomeState::unavailable(kSessionUnavailable);
    }
    const CurrentUser &user = *session.currentUser;
    if (isDefaultIsland(islandId, session)) {
        // isDefaultIsland has already checked that defaultIsland holds a value, so dereferencing
        // it is valid here.
        return IslandHomeState::ready(user.displayName, *user.defaultIsland);
    }
    if (!myIslands) {
        return IslandHomeState::unavailable(kMyIslandsUnavailable);
    }
    switch (myIslands->status) {
    case MyIslandsStatus::loading:
        return IslandHomeState::loading();
    case MyIslandsStatus::offline:
    case MyIslandsStatus::error:
        return IslandHomeState::unavailable(myIslands->failure ? apiFailureUserMessage(*myIslands->failure) : kMyIslandsUnavailable);
    // An empty list was read successfully, so it proves there is no membership and forbids instead
    // of offering a retry.
    case MyIslandsStatus::empty:
        return IslandHomeState::forbidden();
    case MyIslandsStatus::ready:
        break;
    }
    for (const IslandMembershipSummary &item : myIslands->islands) {
        // Both tests must hold for the same entry: a membership of this island with another status
        // is passed over, and the search ends in forbidden.
        if (item.island.id == islandId && item.membership.status == kActive) {
            return IslandHomeState::ready(user.displayName, item.island);
        }
    }
    return IslandHomeState::forbidden();
}

IslandHomeState islandHomeInitialSnapshotState(const IslandHomeState &resolved, const IslandHomeSnapshotOutcome &snapshot)
{
    // A refusal or an earlier failure shows at once, even while the snapshot is still loading.
    if (resolved.status != IslandHomeStatus::ready) {
        return resolved;
    }
    switch (snapshot.phase) {
    case IslandHomeSnapshotOutcome::Phase::loading:
        return IslandHomeState::loading();
    case IslandHomeSnapshotOutcome::Phase::available:
        return resolved;
    case IslandHomeSnapshotOutcome::Phase::failed:
        break;
    }
    // Rethrowing is how the concrete type behind an exception_ptr is recovered. The null check
    // comes first because rethrowing a null pointer is not allowed; a failure without an error, or
    // of another type, falls through to the general message.
    try {
        if (snapshot.error) {
            std::rethrow_exception(snapshot.error);
        }
    } catch (const ApiFailure &failure) {
        if (failure.kind() == ApiFailureKind::forbidden) {
            return IslandHomeState::forbidden();
        }
        return IslandHomeState::unavailable(apiFailureUserMessage(failure));
    } catch (...) {
    }
    return IslandHomeState::unavailable(kSnapshotUnsynced);
}
