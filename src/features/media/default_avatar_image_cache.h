#pragma once

#include <qcoro/qcorotask.h>

// Loads the process-wide default avatar byte cache from the preferences store. Nothing waits for
// it; a failure does not stop the start.
QCoro::Task<void> initializeDefaultAvatarImageCache();
