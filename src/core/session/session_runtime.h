#pragma once

#include "core/network/session_credential_reader.h"
#include "core/session/session_identity.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class CallbackSessionCredentialReader;
class SessionRuntimeBinding;

// The shared holder that runtime services outside the page tree watch: the current session
// identity, and the access-token read of whichever session controller is bound to it. A read
// answers nothing when nobody is bound, after disposal, or when the binding changed during it.
class SessionRuntime final : public QObject, public SessionCredentialReader {
    Q_OBJECT

public:
    SessionRuntime();
    ~SessionRuntime() override;

    [[nodiscard]] const SessionIdentity &identity() const { return _identity; }

    // Makes the reader the current owner. The identity is left as it is and nobody is told.
    [[nodiscard]] std::shared_ptr<SessionRuntimeBinding> bind(std::shared_ptr<CallbackSessionCredentialReader> reader);

    [[nodiscard]] QCoro::Task<std::optional<QString>> readAccessToken() override;

    void dispose();
    [[nodiscard]] bool isDisposed() const { return _state->disposed; }

signals:
    void changed();

private:
    friend class SessionRuntimeBinding;

    // Tokens are compared by identity only.
    struct Token {};
    struct State {
        bool disposed = false;
        std::shared_ptr<Token> owner;
        std::shared_ptr<Token> pendingNotification;
        std::shared_ptr<CallbackSessionCredentialReader> reader;
    };

    void publish(const std::shared_ptr<Token> &owner, const SessionIdentity &identity);
    std::function<void()> unbind(const std::shared_ptr<Token> &owner, bool notifyNow);

    SessionIdentity _identity;
    // Shared with reads in flight and deferred notifications, which may outlive the runtime.
    std::shared_ptr<State> _state = std::make_shared<State>();
};

// The only way to publish an identity into the runtime or to give it up.
class SessionRuntimeBinding final {
public:
    SessionRuntimeBinding(QPointer<SessionRuntime> runtime, std::shared_ptr<SessionRuntime::Token> owner)
        : _runtime(std::move(runtime)), _owner(std::move(owner))
    {
    }

    void publish(const SessionIdentity &identity);
    // Unbinds and tells the runtime's listeners at once.
    void dispose();
    // Unbinds without telling anyone now; the owner runs the returned callback as a microtask so
    // that listeners never hear of it while the provider container tears the owner down.
    [[nodiscard]] std::function<void()> revokeForOwnerDisposal();

    [[nodiscard]] bool isRevoked() const { return _revoked; }

private:
    QPointer<SessionRuntime> _runtime;
    std::shared_ptr<SessionRuntime::Token> _owner;
    bool _revoked = false;
};
