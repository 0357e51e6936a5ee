#pragma once

// The account an operations module's data belongs to: the signed-in user with console access
// whose runtime identity is active for the same user, and that user's console role. None while
// signed out, suspended, without console access or during an authentication transition.

#include <QString>

#include <memory>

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
// Runs `dispose` when the provider is disposed (ref.onDispose, kept out of this header).
void disposeWithProvider(providers::Ref &ref, std::function<void()> dispose);

// For a module controller made in a provider's build: its identity follows the account through
// `identity` (none without an account or when `identity` gives none), and the provider's disposal
// disposes of it.
template <typename Controller>
void bindOpsModuleIdentity(providers::Ref &ref, const std::shared_ptr<Controller> &controller,
                           std::function<std::optional<QString>(const OpsModuleAccount &)> identity)
{
    const std::weak_ptr<Controller> weak = controller;
    bindOpsModuleAccount(ref, controller.get(), [weak, identity](const std::optional<OpsModuleAccount> &account) {
        if (const auto bound = weak.lock())
            bound->setIdentity(account ? identity(*account) : std::nullopt);
    });
    disposeWithProvider(ref, [controller] { controller->dispose(); });
}
