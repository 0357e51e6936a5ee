/*
 * Tracks which binding currently owns the session and lets only that one publish an identity.
 * Every bind creates a fresh token; later calls and reads in flight compare it with the current
 * owner, so whatever an older binding does has no effect.
 */
#include "core/session/session_runtime.h"

#include "core/session/callback_session_credential_reader.h"

SessionRuntime::SessionRuntime() = default;

SessionRuntime::~SessionRuntime()
{
    // Reads still waiting hold this state and see the flag when they resume.
    _state->disposed = true;
    _state->owner.reset();
    _state->pendingNotification.reset();
    _state->reader.reset();
}

std::shared_ptr<SessionRuntimeBinding> SessionRuntime::bind(std::shared_ptr<CallbackSessionCredentialReader> reader)
{
    auto owner = std::make_shared<Token>();
    if (!_state->disposed) {
        // Drops the notice still owed by an earlier unbind. After disposal the new binding is
        // returned all the same, but its token never becomes the owner.
        _state->pendingNotification.reset();
        _state->owner = owner;
        _state->reader = std::move(reader);
    }
    return std::make_shared<SessionRuntimeBinding>(QPointer<SessionRuntime>(this), std::move(owner));
}

QCoro::Task<std::optional<QString>> SessionRuntime::readAccessToken()
{
    // Local copies, because the runtime may be destroyed while the read waits; nothing after the
    // wait touches a member.
    const std::shared_ptr<State> state = _state;
    if (state->disposed || !state->owner || !state->reader) {
        co_return std::nullopt;
    }
    const std::shared_ptr<Token> owner = state->owner;
    const std::shared_ptr<CallbackSessionCredentialReader> reader = state->reader;
    std::optional<QString> token = co_await reader->readAccessToken();
    // A token fetched for an owner since replaced is discarded.
    if (state->disposed || state->owner != owner) {
        co_return std::nullopt;
    }
    co_return token;
}

void SessionRuntime::dispose()
{
    if (_state->disposed) {
        return;
    }
    _state->disposed = true;
    _state->pendingNotification.reset();
    _state->owner.reset();
    _state->reader.reset();
    // Set without emitting changed.
    _identity = SessionIdentity::suspended();
}

void SessionRuntime::publish(const std::shared_ptr<Token> &owner, const SessionIdentity &identity)
{
    if (_state->disposed || _state->owner != owner || _identity == identity) {
        return;
    }
    _identity = identity;
    emit changed();
}

std::function<void()> SessionRuntime::unbind(const std::shared_ptr<Token> &owner, bool notifyNow)
{
    if (_state->disposed || !owner || _state->owner != owner) {
        return {};
    }
    _state->owner.reset();
    _state->reader.reset();
    if (_identity == SessionIdentity::suspended()) {
        return {};
    }
    _identity = SessionIdentity::suspended();
    if (notifyNow) {
        emit changed();
        return {};
    }
    // Marks this notice as the latest; the callback emits only while the mark still stands, and so
    // at most once.
    auto pending = std::make_shared<Token>();
    _state->pendingNotification = pending;
    return [runtime = QPointer<SessionRuntime>(this), pending] {
        if (!runtime) {
            return;
        }
        const std::shared_ptr<State> &state = runtime->_state;
        if (state->disposed || state->pendingNotification != pending) {
            return;
        }
        state->pendingNotification.reset();
        if (state->owner || runtime->_identity != SessionIdentity::suspended()) {
            return;
        }
        emit runtime->changed();
    };
}

void SessionRuntimeBinding::publish(const SessionIdentity &identity)
{
    if (_revoked || !_runtime) {
        return;
    }
    _runtime->publish(_owner, identity);
}

void SessionRuntimeBinding::dispose()
{
    if (_revoked) {
        return;
    }
    // Set before unbinding, since listeners of changed may call back into this binding.
    _revoked = true;
    if (_runtime) {
        (void)_runtime->unbind(_owner, true);
    }
}

std::function<void()> SessionRuntimeBinding::revokeForOwnerDisposal()
{
    if (_revoked) {
        return {};
    }
    _revoked = true;
    if (!_runtime) {
        return {};
    }
    return _runtime->unbind(_owner, false);
}
