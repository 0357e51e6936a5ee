#pragma once

#include "features/screen_sharing/runtime/screen_rtp_stack.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

// How a payload limit splits between the sent audio and video (bit/s).
struct ScreenSourceBitratePlan {
    std::int64_t audioBudget = 0;
    std::optional<std::int64_t> videoBudget; // none: no limit

    // std::invalid_argument "Negative screen payload limit." for a negative limit.
    ScreenSourceBitratePlan(bool hasAudio, std::optional<std::int64_t> payloadLimit);
};

// The encodings every video sender may use under a video budget (none: no limit), split over `n`
// encodings.
[[nodiscard]] QList<ScreenRtpEncoding> screenVideoEncodings(std::optional<std::int64_t> videoBudget, qsizetype n);
[[nodiscard]] QList<ScreenRtpEncoding> screenAudioEncodings(std::int64_t audioBudget, qsizetype n);

// Applies the plan to the senders' encodings, in order. StateError "Screen video sender
// unavailable." (videoOnly without a video sender), "Screen source bitrate parameters
// unavailable." (a sender without encodings that needs limits) or "Screen bitrate adaptation
// failed." (the stack refused; later senders stay untouched).
QCoro::Task<void> applyScreenSourceBitrate(QList<std::shared_ptr<ScreenRtpSender>> senders,
                                           std::optional<std::int64_t> payloadLimit, bool videoOnly = false);
