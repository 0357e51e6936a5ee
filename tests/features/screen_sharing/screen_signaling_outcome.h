#pragma once

#include "base/async/shared_future.h"
#include "base/async/timeout.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"

#include <string>

// How a signalling future ended, for comparison in tests: "pending", "ok", the signalling code,
// "timeout" (async::TimeoutError) or "other".
template <typename T>
std::string screenOutcome(const async::SharedFuture<T> &future)
{
    if (!future.isReady()) {
        return "pending";
    }
    if (!future.hasFailed()) {
        return "ok";
    }
    try {
        std::rethrow_exception(future.failure());
    } catch (const ScreenSignalingException &error) {
        return error.code();
    } catch (const async::TimeoutError &) {
        return "timeout";
    } catch (...) {
        return "other";
    }
}
