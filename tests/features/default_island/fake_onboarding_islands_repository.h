/*
 * Lets the onboarding tests decide how a create or a join ends and see what was sent. Both writes
 * store their argument first and then go through answer(), which waits for hold if it is set, and
 * after that throws the front failure or returns an island. Tests set hold and answers directly,
 * before they start the write.
 */
#pragma once

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "features/islands/domain/islands_repository.h"

#include <deque>
#include <optional>
#include <vector>

// Records the two writes; answers each from a queue of failures (empty: success), or holds it
// open on a promise.
class FakeOnboardingIslandsRepository final : public IslandsRepository {
public:
    QCoro::Task<QList<IslandMembershipSummary>> fetchMyIslands() override { co_return {}; }
    QCoro::Task<ArchipelagoPage> fetchArchipelagoPage(ArchipelagoPageRequest) override { co_return {}; }
    QCoro::Task<IslandSnapshot> fetchIslandSnapshot(QString) override { co_return {}; }
    QCoro::Task<IslandWriteResult> updateIsland(QString, QString) override { co_return {}; }

    QCoro::Task<IslandWriteResult> createIsland(IslandCreateRequest request) override
    {
        // Recorded before the wait, so a test can see the request while the write is still held.
        creates.push_back(request);
        co_return co_await answer(request.name);
    }
    QCoro::Task<IslandWriteResult> joinIsland(QString inviteCode) override
    {
        joins.push_back(inviteCode);
        co_return co_await answer(QStringLiteral("受邀岛"));
    }

    std::vector<IslandCreateRequest> creates;
    std::vector<QString> joins;
    std::deque<std::exception_ptr> answers;
    std::optional<async::SharedPromise<void>> hold;

private:
    QCoro::Task<IslandWriteResult> answer(QString name)
    {
        if (hold) {
            // The future is kept in the coroutine's own frame, so a test may reset hold right
            // after resolving it, even if this write has not resumed yet.
            const auto wait = hold->future();
            co_await wait;
        }
        // Looked at only after the hold, so a failure queued while the write waits still applies
        // to it.
        if (!answers.empty()) {
            std::exception_ptr error = answers.front();
            answers.pop_front();
            std::rethrow_exception(error);
        }
        // The id is fixed and the name is the caller's, which lets a test tell which request was
        // answered.
        co_return IslandWriteResult{IslandSummary{.id = QStringLiteral("isl_new"), .name = name}, {}};
    }
};

