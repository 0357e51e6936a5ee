#pragma once

#include <QString>

#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ApiAuthRecoveryCoordinator;

// How a sign-in or sign-out transition ended. Compare by value; the order carries no meaning.
enum class ApiAuthTransitionOutcome {
    restoredPreviousContext,
    finishedWithoutSession,
};

// "ApiAuthTransitionOutcome." followed by the value's name.
[[nodiscard]] QString toString(ApiAuthTransitionOutcome outcome);

// A running sign-in or sign-out transition. Only the latest begun transition can settle; settling
// it replaces the auth context and tells its outcome listeners, once.
class ApiAuthTransition final {
public:
    using OutcomeListener = std::function<void(ApiAuthTransitionOutcome)>;

    ApiAuthTransition(std::weak_ptr<ApiAuthRecoveryCoordinator> coordinator, quint64 authGeneration,
                      std::optional<QString> previousPrincipal);

    [[nodiscard]] quint64 authGeneration() const { return _authGeneration; }
    [[nodiscard]] const std::optional<QString> &previousPrincipal() const { return _previousPrincipal; }

    void addOutcomeListener(OutcomeListener listener);

    // Settles with no principal.
    void finishWithoutSession();
    // Settles with the principal from before the transition.
    void restorePreviousContext();

private:
    friend class ApiAuthRecoveryCoordinator;

    std::weak_ptr<ApiAuthRecoveryCoordinator> _coordinator;
    quint64 _authGeneration;
    std::optional<QString> _previousPrincipal;
    std::vector<OutcomeListener> _listeners;
};
