#pragma once

#include "base/async/cancellation.h"
#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/network/api_auth_request_context.h"

#include <functional>
#include <optional>

// One warming of the direct voice-entry route: the auth context it was warmed for, its probe and
// when the probe last answered 200.
struct NativeVoiceEntryScope {
    ApiAuthRequestContext context;
    // Throws AUTH_CONTEXT_CHANGED when the context is no longer allowed as a standard request.
    std::function<void()> currencyCheck;
    async::CancellationSource cancellation;
    async::SharedFuture<void> probe = async::SharedFuture<void>::ready();
    bool probing = true;
    std::optional<async::Millis> verifiedAt; // monotonic
};
