/*
 * Moves one prompt state through hidden, visible, creating and error, and runs the four steps of a
 * creation behind it. Offering, dismissing and creating each begin by checking that the signed-in
 * user is still the one the controller was made for, and a mismatch wipes all progress. A creation
 * takes its island id from the state an offer left behind, so it does nothing while the prompt is
 * hidden. _createdIslandId and _pendingCreate carry the progress of a failed attempt into the next
 * one.
 */
#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"

#include <QPointer>

#include <algorithm>

namespace {

// Both conditions must hold for the same entry: an ACTIVE membership with another role next to an
// OWNER entry that is not ACTIVE gives false, as does an empty list.
bool ownsActiveIsland(const MyIslandsState &myIslands)
{
    return std::any_of(myIslands.islands.cbegin(), myIslands.islands.cend(), [](const IslandMembershipSummary &entry) {
        return entry.membership.status == u"ACTIVE" && entry.membership.role == u"OWNER";
    });
}

} // namespace

PostShareOwnIslandPromptController::PostShareOwnIslandPromptController(Dependencies dependencies)
    : _dependencies(std::move(dependencies))
{
}

void PostShareOwnIslandPromptController::setState(PostShareOwnIslandPromptState state)
{
    // A disposed controller keeps its last state and emits nothing, while a creation already under
    // way still runs its remaining steps.
    if (_disposed)
        return;
    _state = std::move(state);
    emit changed();
}

bool PostShareOwnIslandPromptController::abandonIfSessionChanged()
{
    // Without a creation user there is nothing to compare with, so such a controller never
    // abandons.
    if (!_dependencies.creationUserId)
        return false;
    // A missing callback counts as signed out, which differs from a set creation user and
    // therefore abandons.
    const std::optional<QString> now = _dependencies.currentUserId ? _dependencies.currentUserId() : std::nullopt;
    if (now == _dependencies.creationUserId)
        return false;
    // The created island and the pending key belong to the earlier user. They go before setState,
    // so that a slot on changed() already finds them cleared.
    _createdIslandId.reset();
    _pendingCreate.reset();
    _dismissed = false;
    setState({});
    return true;
}

void PostShareOwnIslandPromptController::offerIfNeeded(const MyIslandsState &myIslands, const QString &islandId)
{
    // The session check comes first because it also resets _dismissed and the creating status that
    // the next two conditions read.
    if (abandonIfSessionChanged() || _dismissed || creating())
        return;
    // Only these two statuses let a missing own island count as a fact. In the others the list
    // might just not be known yet.
    if (myIslands.status != MyIslandsStatus::ready && myIslands.status != MyIslandsStatus::empty)
        return;
    if (!ownsActiveIsland(myIslands))
        setState({PostShareOwnIslandPromptStatus::visible, islandId, std::nullopt});
}

void PostShareOwnIslandPromptController::openPersistentEntry(const MyIslandsState &myIslands, const QString &islandId)
{
    // Unlike offerIfNeeded, this ignores an earlier dismissal and takes the list in whatever
    // status it has.
    if (abandonIfSessionChanged() || creating() || ownsActiveIsland(myIslands))
        return;
    _dismissed = false;
    setState({PostShareOwnIslandPromptStatus::visible, islandId, std::nullopt});
}

void PostShareOwnIslandPromptController::dismiss()
{
    // A running creation cannot be dismissed, so its outcome still finds the prompt it reports to.
    if (abandonIfSessionChanged() || creating())
        return;
    _dismissed = true;
    setState({});
}

QCoro::Task<std::optional<QString>> PostShareOwnIslandPromptController::createOwnIsland(QString description, QString name)
{
    // The creating() check keeps a second call from sending another create while the first one
    // waits.
    if (abandonIfSessionChanged() || !_state.islandId || creating())
        co_return std::nullopt;
    const QString islandId = *_state.islandId;
    const QString trimmedName = name.trimmed();
    const QString trimmedDescription = description.trimmed();
    // A name of blanks only trims to empty and fails before any request. The error state keeps the
    // island id, so the user can try again from it.
    if (trimmedName.isEmpty()) {
        setState({PostShareOwnIslandPromptStatus::error, islandId,
                  ApiFailure(ApiFailureKind::validation, QStringLiteral("ISLAND_NAME_REQUIRED"), QStringLiteral("请输入岛名。"))});
        co_return std::nullopt;
    }
    setState({PostShareOwnIslandPromptStatus::creating, islandId, std::nullopt});
    // The controller can be destroyed during any await below. The guard detects that, and the
    // copied dependencies keep the callables alive for the running call.
    QPointer<PostShareOwnIslandPromptController> guard(this);
    const Dependencies deps = _dependencies;
    const std::optional<QString> wantedDescription =
        trimmedDescription.isEmpty() ? std::nullopt : std::optional<QString>(trimmedDescription);

    // Captures this, so it may be called only after the guard was checked.
    const auto fail = [this, islandId](ApiFailure failure) {
        setState({PostShareOwnIslandPromptStatus::error, islandId, std::move(failure)});
    };
    const auto failed = [&](const async::Outcome<void, ApiFailure> &outcome) {
        if (const ApiFailure *failure = outcome.failure()) {
            fail(*failure);
        } else {
            // An error that is no ApiFailure is logged and shown as a general failure instead of
            // being thrown to the caller.
            safeDebugLog("post-share-own-island", outcome.error());
            fail(ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("CREATE_OWN_ISLAND_FAILED"),
                            QStringLiteral("创建岛暂时失败。")));
        }
    };

    // An id left by an attempt whose later step failed skips the create. The retry goes straight
    // on to setting the default island, whatever name and description it was given.
    if (!_createdIslandId) {
        // Only the same island asked for again after an uncertain outcome reuses the key.
        if (!_pendingCreate || _pendingCreate->name() != trimmedName || _pendingCreate->request().description != wantedDescription)
            _pendingCreate.emplace(trimmedName, wantedDescription, deps.keySource);
        const IslandCreateRequest request = _pendingCreate->request();
        auto created = co_await async::attempt<ApiFailure>(async::invokeTask(deps.createIsland, request));
        // The guard is tested first, since the session check reads members. This order is the same
        // after each await.
        if (!guard || abandonIfSessionChanged())
            co_return std::nullopt;
        if (created.failed()) {
            const ApiFailure *failure = created.failure();
            // Only an ApiFailure that leaves the outcome open keeps the intent. After any other
            // error the next attempt builds a new one.
            if (!failure || !IslandCreateIntent::outcomeUncertain(*failure))
                _pendingCreate.reset();
            if (failure) {
                fail(*failure);
            } else {
                safeDebugLog("post-share-own-island", created.error());
                fail(ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("CREATE_OWN_ISLAND_FAILED"),
                                QStringLiteral("创建岛暂时失败。")));
            }
            co_return std::nullopt;
        }
        // The outcome is settled, so the intent is dropped. The id is stored before the next
        // await, so that a failure there cannot lose it.
        _pendingCreate.reset();
        _createdIslandId = created.value().island.id;
    }
    const QString newIslandId = *_createdIslandId;

    auto defaulted = co_await async::attempt<ApiFailure>(async::invokeTask(deps.setDefaultIsland, newIslandId));
    if (!guard || abandonIfSessionChanged())
        co_return std::nullopt;
    if (defaulted.failed()) {
        failed(defaulted);
        co_return std::nullopt;
    }
    auto resolved = co_await async::attempt<ApiFailure>(async::invokeTask(deps.resolveSession));
    if (!guard || abandonIfSessionChanged())
        co_return std::nullopt;
    if (resolved.failed()) {
        failed(resolved);
        co_return std::nullopt;
    }
    auto refreshed = co_await async::attempt<ApiFailure>(async::invokeTask(deps.refreshMyIslands));
    if (!guard || abandonIfSessionChanged())
        co_return std::nullopt;
    if (refreshed.failed()) {
        failed(refreshed);
        co_return std::nullopt;
    }
    // With all steps done there is nothing left to resume. Marking the prompt dismissed keeps
    // offerIfNeeded from showing it again.
    _createdIslandId.reset();
    _dismissed = true;
    setState({});
    co_return newIslandId;
}
