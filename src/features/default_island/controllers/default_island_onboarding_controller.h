#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/island_membership_summary.h"
#include "features/islands/domain/islands_repository.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class DefaultIslandOnboardingStatus { idle, submitting, success, validation, unauthenticated, forbidden, offline, error };

// `result` is set on success; `failure` for every status from validation on.
struct DefaultIslandOnboardingState final {
    DefaultIslandOnboardingStatus status = DefaultIslandOnboardingStatus::idle;
    std::optional<IslandWriteResult> result;
    std::optional<ApiFailure> failure;
};

// The two writes of a signed-in user without a default island: create an own island, or join
// one with a member invite code. One write at a time; a second one while it runs is refused.
//
// A create whose outcome was uncertain (offline, timed out, a server failure, an unreadable
// answer) keeps its idempotency key for every later create of the same signed-in user, even with
// an edited name or description, so the service applies at most one of them: when it answers that
// the key already created an island with other texts, that island is fetched by replaying the
// earlier request under the same key. Only an answered failure (or a success, or another user)
// ends the key. Any error, not only an ApiFailure, settles the write: nothing can leave the forms
// disabled.
class DefaultIslandOnboardingController final : public QObject {
    Q_OBJECT

public:
    using NewKey = std::function<QString()>;
    // The signed-in user's id, none when nobody is signed in.
    using CurrentUser = std::function<std::optional<QString>()>;

    // A missing key source gives random UUIDs; a missing user source counts as one user.
    explicit DefaultIslandOnboardingController(std::shared_ptr<IslandsRepository> repository, NewKey newKey = {},
                                               CurrentUser currentUser = {});

    [[nodiscard]] const DefaultIslandOnboardingState &state() const { return _state; }

    // True once the island exists; the state then holds it. Both texts are trimmed; an empty
    // description is left out.
    QCoro::Task<bool> createIsland(QString description, QString name);
    // True once the user is a member; the code is trimmed and sent otherwise as typed.
    QCoro::Task<bool> joinIsland(QString inviteCode);

    void dispose();

signals:
    void changed();

private:
    void setState(DefaultIslandOnboardingState state);
    void settleFailure(std::exception_ptr error, const char *operation);

    DefaultIslandOnboardingState _state;
    bool _disposed = false;
    [[nodiscard]] std::optional<QString> signedInUser() const;
    QCoro::Task<IslandWriteResult> sendCreate(IslandCreateRequest create);

    std::shared_ptr<IslandsRepository> _repository;
    NewKey _newKey;
    CurrentUser _currentUser;
    // The key of the last uncertain create, whose user it belongs to, and every request sent under
    // it (oldest first): any of them may be the one the service applied.
    std::optional<QString> _pendingKey;
    std::optional<QString> _pendingUser;
    QList<IslandCreateRequest> _pendingRequests;
};

// The state a write failure gives, by the failure's kind; the failure is kept.
[[nodiscard]] DefaultIslandOnboardingState onboardingStateForFailure(ApiFailure failure);
