#pragma once

// The account an operations module's data belongs to: the signed-in user with console access
// whose runtime identity is active for the same user, and that user's console role. None while
// signed out, suspended, without console access or during an authentication transition.

#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace providers {
class Ref;
}

struct OpsModuleAccount {
    QString userId;
    std::optional<QString> role;

    friend bool operator==(const OpsModuleAccount &, const OpsModuleAccount &) = default;
};

// From a provider's build: calls `apply` at once and on every change of the session state, of the
// runtime identity and at the start and end of an authentication transition, for as long as
// `context` lives and the provider is not rebuilt. The provider is rebuilt when the session
// objects themselves (not their states) or the API client are replaced.
void bindOpsModuleAccount(providers::Ref &ref, QObject *context,
                          std::function<void(const std::optional<OpsModuleAccount> &)> apply);
