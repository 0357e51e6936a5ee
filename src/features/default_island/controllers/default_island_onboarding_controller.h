#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/island_membership_summary.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class IslandsRepository;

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
// answer) is retried with the same idempotency key while the same name and description are
// asked, so the service applies it at most once. Any error, not only an ApiFailure, settles the
// write: nothing can leave the forms disabled.
class DefaultIslandOnboardingController final : public QObject {
    Q_OBJECT

public:
    using NewKey = std::function<QString()>;

    // A missing key source gives random UUIDs.
    explicit DefaultIslandOnboardingController(std::shared_ptr<IslandsRepository> repository, NewKey newKey = {});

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

    std::shared_ptr<IslandsRepository> _repository;
    NewKey _newKey;
    DefaultIslandOnboardingState _state;
    bool _disposed = false;
    // The key of the last uncertain create and what it asked for.
    std::optional<QString> _pendingKey;
    QString _pendingRequest;
};

// The state a write failure gives, by the failure's kind; the failure is kept.
[[nodiscard]] DefaultIslandOnboardingState onboardingStateForFailure(ApiFailure failure);
