#pragma once

#include <qcoro/qcorotask.h>

// Initialises the process-wide default avatar cache. It has no account and completes at once
// without loading anything: avatars are loaded from disk by the per-account caches on first use.
QCoro::Task<void> initializeDefaultAvatarImageCache();
