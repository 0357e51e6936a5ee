/*
 * Splits a payload limit in bit/s into an audio part and a video part, and writes both into the
 * RTP encodings of a share's senders. The split is computed once from the whole sender list. Then
 * one sender after another has its parameters read, changed per encoding and set again. A failure
 * throws at once, so senders handled earlier keep their new parameters.
 */
#include "features/screen_sharing/runtime/screen_source_bitrate.h"

#include "shared/errors/state_error.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::int64_t kAudioBudget = 96'000;
constexpr std::int64_t kVideoCap = 6'000'000;

// The division drops the remainder, so the shares never add up to more than the budget: 100 over 3
// gives 33 each. A share of 0 switches the encoding off and clears its maxBitrate. `n` must not be
// 0, which holds because both callers reach this only from a loop over `n` encodings.
void share(ScreenRtpEncoding &encoding, std::int64_t budget, qsizetype n)
{
    const std::int64_t each = budget / n;
    encoding.active = each >= 1;
    encoding.maxBitrate = each > 0 ? std::optional<std::int64_t>(each) : std::nullopt;
}

} // namespace

ScreenSourceBitratePlan::ScreenSourceBitratePlan(bool hasAudio, std::optional<std::int64_t> payloadLimit)
{
    if (payloadLimit && *payloadLimit < 0) {
        throw std::invalid_argument("Negative screen payload limit.");
    }
    // Audio takes its part first: a limit of 50'000 leaves video 0, while 1'000'000 gives 96'000
    // and 904'000.
    audioBudget = hasAudio ? (payloadLimit ? std::min(kAudioBudget, *payloadLimit) : kAudioBudget) : 0;
    if (payloadLimit) {
        videoBudget = *payloadLimit - audioBudget;
    }
}

QList<ScreenRtpEncoding> screenVideoEncodings(std::optional<std::int64_t> videoBudget, qsizetype n)
{
    const std::int64_t budget = videoBudget ? std::min(*videoBudget, kVideoCap) : kVideoCap;
    QList<ScreenRtpEncoding> encodings(n);
    for (ScreenRtpEncoding &encoding : encodings) {
        share(encoding, budget, n);
        // The thresholds look at the whole budget, not at one encoding's share. Exactly 2'000'000
        // gives 15 fps at half size, and 499'999 gives a third; no limit means 6'000'000, so 60
        // fps at full size.
        encoding.maxFramerate = budget > 2'000'000 ? 60.0 : 15.0;
        encoding.scaleResolutionDownBy = budget < 500'000 ? 3.0 : budget <= 2'000'000 ? 2.0 : 1.0;
    }
    return encodings;
}

QList<ScreenRtpEncoding> screenAudioEncodings(std::int64_t audioBudget, qsizetype n)
{
    QList<ScreenRtpEncoding> encodings(n);
    for (ScreenRtpEncoding &encoding : encodings) {
        share(encoding, audioBudget, n);
    }
    return encodings;
}

QCoro::Task<void> applyScreenSourceBitrate(QList<std::shared_ptr<ScreenRtpSender>> senders,
                                           std::optional<std::int64_t> payloadLimit, bool videoOnly)
{
    const auto isKind = [](const ScreenRtpSender &sender, const char16_t *kind) {
        const auto track = sender.trackKind();
        return track && *track == QStringView(kind);
    };
    if (videoOnly && std::none_of(senders.cbegin(), senders.cend(), [&](const auto &s) { return isKind(*s, u"video"); })) {
        throw StateError("Screen video sender unavailable.");
    }
    const bool hasAudio = std::any_of(senders.cbegin(), senders.cend(),
                                      [&](const auto &s) { return isKind(*s, u"audio") && s->trackEnabled(); });
    const ScreenSourceBitratePlan plan(hasAudio, payloadLimit);
    for (const auto &sender : senders) {
        const bool video = isKind(*sender, u"video");
        const bool audio = isKind(*sender, u"audio");
        // With videoOnly the audio sender stays untouched, yet an enabled audio track still has
        // its budget taken off the video part.
        if (!video && (!audio || videoOnly)) {
            continue;
        }
        ScreenRtpSendParameters parameters = co_await sender->parameters();
        const qsizetype n = parameters.encodings.size();
        if (n == 0) {
            if (payloadLimit || video) {
                throw StateError("Screen source bitrate parameters unavailable.");
            }
            continue;
        }
        const QList<ScreenRtpEncoding> planned =
            video ? screenVideoEncodings(plan.videoBudget, n) : screenAudioEncodings(plan.audioBudget, n);
        // The read parameters are changed in place, so fields outside the plan go back as they
        // came.
        for (qsizetype i = 0; i < n; ++i) {
            ScreenRtpEncoding &encoding = parameters.encodings[i];
            encoding.active = planned[i].active;
            encoding.maxBitrate = planned[i].maxBitrate;
            if (video) {
                encoding.maxFramerate = planned[i].maxFramerate;
                encoding.scaleResolutionDownBy = planned[i].scaleResolutionDownBy;
            }
        }
        const bool applied = co_await sender->setParameters(std::move(parameters));
        if (!applied) {
            throw StateError("Screen bitrate adaptation failed.");
        }
    }
}
