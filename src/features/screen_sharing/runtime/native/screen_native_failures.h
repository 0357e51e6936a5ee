#pragma once

#include "features/screen_sharing/domain/screen_signaling_exception.h"

// The two signalling failures of the native host and its bridges.
[[noreturn]] inline void throwNativeLeaseExpired()
{
    throw ScreenSignalingException(kScreenShareLeaseExpired);
}

[[noreturn]] inline void throwNativeSuperseded()
{
    throw ScreenSignalingException(kScreenShareSessionSuperseded);
}
