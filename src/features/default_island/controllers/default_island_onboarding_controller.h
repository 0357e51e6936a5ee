#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/island_membership_summary.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

enum class DefaultIslandOnboardingStatus { idle, submitting, succeeded, failure };

struct DefaultIslandOnboardingState final {
    DefaultIslandOnboardingStatus status = DefaultIslandOnboardingStatus::idle;
    std::optional<IslandWriteResult> result;
    std::optional<ApiFailure> failure;
};

// Creates the first island of a user without a default island. One create runs at a time. A
// create whose outcome was uncertain (offline, timed out, a server failure) is retried with the
// same idempotency key, so the service applies it at most once; any other outcome, or a change
// of what is asked, starts a new key. Any error, not only an ApiFailure, ends in the failure state.
class DefaultIslandOnboardingController final : public QObject {
    Q_OBJECT

public:
    using CreateIsland =
        std::function<QCoro::Task<IslandWriteResult>(QString name, std::optional<QString> description, QString key)>;
    using NewKey = std::function<QString()>;

    static constexpr int maxNameLength = 80;

    // A missing key source gives random UUIDs.
    explicit DefaultIslandOnboardingController(CreateIsland create, NewKey newKey = {});

    [[nodiscard]] const DefaultIslandOnboardingState &state() const { return _state; }

    // True once the island exists; the state then holds it.
    QCoro::Task<bool> createIsland(QString description, QString name);

signals:
    void changed();

private:
    void setState(DefaultIslandOnboardingState state);

    CreateIsland _create;
    NewKey _newKey;
    DefaultIslandOnboardingState _state;
    // The key of the last uncertain create and what it asked for.
    std::optional<QString> _pendingKey;
    QString _pendingRequest;
};
