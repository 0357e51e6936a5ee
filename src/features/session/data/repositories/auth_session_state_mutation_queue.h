#pragma once

#include "base/async/serial_queue.h"

#include <functional>
#include <memory>

class AuthTokenStorage;
class WebSessionCsrfStore;

// The only writer of the stored tokens for the session repository: one action at a time, in
// queueing order, each between two currency checks. A write whose epoch went stale during it is
// removed again, so a superseded sign-in leaves no tokens behind.
class AuthSessionStateMutationQueue final {
public:
    using Check = std::function<void()>;
    using Write = std::function<QCoro::Task<void>()>;

    AuthSessionStateMutationQueue(std::shared_ptr<AuthTokenStorage> storage, std::shared_ptr<WebSessionCsrfStore> csrf);

    [[nodiscard]] async::SharedFuture<void> writeToken(Write write, Check check);
    // Fails with AUTH_TOKEN_STORAGE_UNAVAILABLE when the tokens could not be removed.
    [[nodiscard]] async::SharedFuture<void> clearSession(Check check);
    // A failure to remove is swallowed while the epoch is still current.
    [[nodiscard]] async::SharedFuture<void> discardSessionBestEffort(Check check);

private:
    struct Shared {
        std::shared_ptr<AuthTokenStorage> storage;
        std::shared_ptr<WebSessionCsrfStore> csrf;
    };

    static QCoro::Task<void> runWrite(std::shared_ptr<Shared> shared, Write write, Check check);
    static QCoro::Task<void> runClear(std::shared_ptr<Shared> shared, Check check);
    static QCoro::Task<void> runDiscard(std::shared_ptr<Shared> shared, Check check);
    static QCoro::Task<void> clearBestEffortUnchecked(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> _shared;
    async::SerialQueue _queue;
};
