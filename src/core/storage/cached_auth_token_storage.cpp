/*
 * Puts a memory cache and a write queue in front of another token store. A write drops the cache
 * and blocks reads at the moment of the call, then waits its turn in the queue; a read first waits
 * for the queue, then answers from the cache, from a read already running, or from the inner
 * store. The generation number ties these paths together: it grows with each save or sign-out, and
 * a result is published only if the number is still the one its operation started with.
 */
#include "core/storage/cached_auth_token_storage.h"

#include "base/async/serial_queue.h"

using async::SharedFuture;
using TokenRead = SharedFuture<std::optional<QString>>;

namespace {

enum class Token { Access, Refresh };

// `cached` is separate from `value` so that a known absence can be cached: after a save without a
// refresh token, the refresh slot holds none with `cached` true.
struct TokenSlot {
    std::optional<QString> value;
    bool cached = false;
    std::optional<TokenRead> inFlight;
};

} // namespace

struct CachedAuthTokenStorage::State {
    std::shared_ptr<AuthTokenStorage> inner;
    async::SerialQueue writes;
    TokenSlot access;
    TokenSlot refresh;
    // Set when a write starts; cleared only by a save that completes in the same generation.
    bool readsBlocked = false;
    quint64 generation = 0;

    TokenSlot &slot(Token token) { return token == Token::Access ? access : refresh; }

    // Dropping `inFlight` stops later reads from joining a read that began before the write. The
    // read itself runs on and finds its generation outdated.
    void invalidate()
    {
        ++generation;
        access = {};
        refresh = {};
    }
};

namespace {

using State = CachedAuthTokenStorage::State;

QCoro::Task<std::optional<QString>> innerRead(std::shared_ptr<State> state, Token token, quint64 generation)
{
    std::optional<QString> value;
    if (token == Token::Access) {
        value = co_await state->inner->readAccessToken();
    } else {
        value = co_await state->inner->readRefreshToken();
    }
    if (state->generation != generation) {
        // A write started meanwhile: what was read may be the old token.
        co_return std::nullopt;
    }
    // Only a found token is cached here. An absent one is looked up in the inner store again on
    // the next read.
    if (value) {
        TokenSlot &slot = state->slot(token);
        slot.value = value;
        slot.cached = true;
    }
    co_return value;
}

QCoro::Task<std::optional<QString>> read(std::shared_ptr<State> state, Token token)
{
    // The writes queued before this read, as they stand now.
    const SharedFuture<void> writesBefore = state->writes.idle();
    co_await writesBefore;
    // Tested after the wait, since a save among those writes may have lifted the block, and a
    // write called during the wait may have set it.
    if (state->readsBlocked) {
        co_return std::nullopt;
    }
    TokenSlot &slot = state->slot(token);
    if (slot.cached) {
        co_return std::optional<QString>(slot.value); // a copy: QCoro 0.8 moves from a returned lvalue
    }
    if (slot.inFlight) {
        const TokenRead shared = *slot.inFlight;
        co_return co_await shared;
    }
    const TokenRead future = TokenRead::fromTask(innerRead(state, token, state->generation));
    if (!future.isReady()) {
        slot.inFlight = future;
        // The callback holds the state weakly, because the state itself holds this future in its
        // slot.
        std::weak_ptr<State> weak = state;
        future.onSettled([weak, token, future] {
            if (auto alive = weak.lock()) {
                TokenSlot &current = alive->slot(token);
                // After a write the slot may already hold a newer read's future, which this older
                // one must not clear.
                if (current.inFlight && current.inFlight->sameAs(future)) {
                    current.inFlight.reset();
                }
            }
        });
    }
    co_return co_await future;
}

QCoro::Task<void> innerSave(std::shared_ptr<State> state, QString accessToken, std::optional<QString> refreshToken,
                            bool hosted, quint64 generation)
{
    if (hosted) {
        co_await state->inner->saveHostedSession(accessToken, refreshToken);
    } else {
        co_await state->inner->saveAccessToken(accessToken);
    }
    // With two saves queued as generations 1 and 2, the first ends while the generation is 2 and
    // publishes nothing; the second matches, fills the cache and lifts the block. A save that
    // throws never gets this far, so reads stay blocked.
    if (state->generation != generation) {
        // A later write has taken over; it decides what reads see.
        co_return;
    }
    state->access.value = accessToken;
    state->access.cached = true;
    // An empty refresh token is cached as none, just as the secure store removes the entry instead
    // of writing an empty one.
    state->refresh.value = refreshToken && !refreshToken->isEmpty() ? refreshToken : std::nullopt;
    state->refresh.cached = true;
    state->readsBlocked = false;
}

QCoro::Task<void> awaitResult(SharedFuture<void> future)
{
    co_await future;
}

QCoro::Task<std::optional<LeftoverAuthSession>> awaitLeftover(SharedFuture<std::optional<LeftoverAuthSession>> future)
{
    co_return co_await future;
}

// Not a coroutine: the cache is invalidated at the call, before the caller awaits anything.
QCoro::Task<void> save(const std::shared_ptr<State> &state, QString accessToken, std::optional<QString> refreshToken,
                       bool hosted)
{
    state->invalidate();
    state->readsBlocked = true;
    // Taken after invalidate() has raised it. The earlier number would never match in innerSave,
    // and reads would stay blocked after a good save.
    const quint64 generation = state->generation;
    return awaitResult(state->writes.enqueue<void>(
        [state, accessToken = std::move(accessToken), refreshToken = std::move(refreshToken), hosted, generation]() {
            return innerSave(state, accessToken, refreshToken, hosted, generation);
        }));
}

} // namespace

CachedAuthTokenStorage::CachedAuthTokenStorage(std::shared_ptr<AuthTokenStorage> inner)
    : _state(std::make_shared<State>())
{
    _state->inner = std::move(inner);
}

CachedAuthTokenStorage::~CachedAuthTokenStorage() = default;

QCoro::Task<std::optional<QString>> CachedAuthTokenStorage::readAccessToken()
{
    return read(_state, Token::Access);
}

QCoro::Task<std::optional<QString>> CachedAuthTokenStorage::readRefreshToken()
{
    return read(_state, Token::Refresh);
}

QCoro::Task<void> CachedAuthTokenStorage::saveAccessToken(QString accessToken)
{
    return save(_state, std::move(accessToken), std::nullopt, false);
}

QCoro::Task<void> CachedAuthTokenStorage::saveHostedSession(QString accessToken, std::optional<QString> refreshToken)
{
    return save(_state, std::move(accessToken), std::move(refreshToken), true);
}

QCoro::Task<void> CachedAuthTokenStorage::clearAccessToken()
{
    const std::shared_ptr<State> state = _state;
    state->invalidate();
    // Nothing in this method lifts the block, whether the inner clear succeeds or fails; that
    // takes a later successful save.
    state->readsBlocked = true;
    return awaitResult(state->writes.enqueue<void>([state]() { return state->inner->clearAccessToken(); }));
}

QCoro::Task<std::optional<LeftoverAuthSession>> CachedAuthTokenStorage::takeLeftoverSession()
{
    const std::shared_ptr<State> state = _state;
    return awaitLeftover(state->writes.enqueue<std::optional<LeftoverAuthSession>>(
        [state]() { return state->inner->takeLeftoverSession(); }));
}
