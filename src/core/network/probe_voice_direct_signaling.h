#pragma once

#include "base/async/scheduler.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

// Whether a signalling origin answers 200 within `timeout`. Uses a client of its own (no
// redirects, every status accepted, the body left unread) that is closed before answering.
// Never fails.
[[nodiscard]] QCoro::Task<bool> probeVoiceDirectSignaling(QUrl uri, async::Millis timeout,
                                                          std::shared_ptr<async::Scheduler> scheduler);
