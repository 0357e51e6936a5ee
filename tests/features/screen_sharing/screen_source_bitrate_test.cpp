// The bitrate plan of the sending side as a table, its application to fake senders, and the
// registration codecs in virtual time.

#include "base/async/shared_future.h"
#include "base/async/virtual_scheduler.h"
#include "features/screen_sharing/runtime/screen_source_bitrate.h"
#include "features/screen_sharing/runtime/screen_video_codec.h"
#include "shared/errors/state_error.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using vantrel::test::awaitResult;

// A sender that keeps its parameters in memory. With `accepts` false it answers false and leaves
// them untouched, so a test can play a stack that turns new parameters down.
class FakeSender final : public ScreenRtpSender {
public:
    FakeSender(std::optional<QString> kind, bool enabled, qsizetype encodings, bool accepts = true)
        : _kind(std::move(kind)), _enabled(enabled), _accepts(accepts)
    {
        // The parentheses create that many default encodings; 0 gives a sender that has a track
        // but nothing to put a limit on.
        _parameters.encodings = QList<ScreenRtpEncoding>(encodings);
    }
    std::optional<QString> trackKind() const override { return _kind; }
    bool trackEnabled() const override { return _enabled; }
    QCoro::Task<ScreenRtpSendParameters> parameters() override { co_return _parameters; }
    QCoro::Task<bool> setParameters(ScreenRtpSendParameters parameters) override
    {
        // Counted before the decision, so a refused attempt counts too and `sets == 0` means that
        // the sender was not touched at all.
        ++sets;
        if (_accepts)
            _parameters = std::move(parameters);
        co_return _accepts;
    }
    const QList<ScreenRtpEncoding> &encodings() const { return _parameters.encodings; }
    int sets = 0;

private:
    std::optional<QString> _kind;
    bool _enabled;
    bool _accepts;
    ScreenRtpSendParameters _parameters;
};

// Frame rate and scale are left empty for audio. The tests compare whole encodings, so an audio
// encoding that gained either one would fail.
ScreenRtpEncoding encoding(bool active, std::optional<std::int64_t> bitrate, std::optional<double> fps = std::nullopt,
                           std::optional<double> scale = std::nullopt)
{
    return ScreenRtpEncoding{active, bitrate, fps, scale};
}

TEST(ScreenSourceBitrateTest, SplitsTheLimitBetweenAudioAndVideo)
{
    struct Case {
        const char *name;
        bool audioEnabled;
        std::optional<std::int64_t> limit;
        qsizetype videoEncodings;
        ScreenRtpEncoding video;
        ScreenRtpEncoding audio;
    };
    // Audio is served first, up to 96,000, and video gets the rest: 1,000,000 - 96,000 = 904,000.
    // With 50,000 audio takes everything and video is switched off. Muted audio takes nothing, so
    // all 3,000,000 go to video, whose cap is 6,000,000. Two encodings share evenly: (1,096,000 -
    // 96,000) / 2 = 500,000. Quality follows in steps: 304,000 gives scale 3.0, 2,000,000 is still
    // 15 fps at 2.0, and 3,000,000 gives 60 fps at 1.0.
    const std::vector<Case> cases{
        {"1 Mbit/s with audio", true, 1'000'000, 1, encoding(true, 904'000, 15, 2.0), encoding(true, 96'000)},
        {"no limit", true, std::nullopt, 1, encoding(true, 6'000'000, 60, 1.0), encoding(true, 96'000)},
        {"below the audio budget", true, 50'000, 1, encoding(false, std::nullopt, 15, 3.0), encoding(true, 50'000)},
        {"muted audio", false, 3'000'000, 1, encoding(true, 3'000'000, 60, 1.0), encoding(false, std::nullopt)},
        {"400 kbit/s", true, 400'000, 1, encoding(true, 304'000, 15, 3.0), encoding(true, 96'000)},
        {"2 Mbit/s video exactly", false, 2'000'000, 1, encoding(true, 2'000'000, 15, 2.0), encoding(false, std::nullopt)},
        {"over the video cap", false, 9'000'000, 1, encoding(true, 6'000'000, 60, 1.0), encoding(false, std::nullopt)},
        {"two video encodings", true, 1'096'000, 2, encoding(true, 500'000, 15, 2.0), encoding(true, 96'000)},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        auto video = std::make_shared<FakeSender>(QStringLiteral("video"), true, row.videoEncodings);
        auto audio = std::make_shared<FakeSender>(QStringLiteral("audio"), row.audioEnabled, 1);
        // A sender without a track kind is neither audio nor video; it is passed in to show that
        // it is skipped.
        auto none = std::make_shared<FakeSender>(std::nullopt, true, 1);
        awaitResult(applyScreenSourceBitrate({video, audio, none}, row.limit));
        // Checking each encoding, not just the first, is what proves the even split in the row
        // with two.
        for (const ScreenRtpEncoding &each : video->encodings())
            EXPECT_EQ(each, row.video);
        EXPECT_EQ(audio->encodings()[0], row.audio);
        EXPECT_EQ(none->sets, 0);
    }
    // A negative limit is rejected when the plan is built, so it cannot reach a sender.
    EXPECT_THROW(ScreenSourceBitratePlan(true, -1), std::invalid_argument);
    const ScreenSourceBitratePlan plan(true, 1'000'000);
    EXPECT_EQ(plan.audioBudget, 96'000);
    EXPECT_EQ(plan.videoBudget, 904'000);
}

TEST(ScreenSourceBitrateTest, FailsWhereTheStackCannotTakeTheLimits)
{
    auto audioOnly = std::make_shared<FakeSender>(QStringLiteral("audio"), true, 1);
    // The last argument restricts the change to video. With no video sender in the list there is
    // nothing to apply it to, which is an error and not a silent success.
    EXPECT_THROW(awaitResult(applyScreenSourceBitrate({audioOnly}, 1'000'000, true)), StateError);
    EXPECT_EQ(audioOnly->sets, 0);

    auto bare = std::make_shared<FakeSender>(QStringLiteral("video"), true, 0);
    // Video needs an encoding even without a limit, since its cap has to be written somewhere.
    // Audio without encodings is tolerated until there is a limit to enforce, as the next two
    // checks show.
    EXPECT_THROW(awaitResult(applyScreenSourceBitrate({bare}, std::nullopt)), StateError);
    auto bareAudio = std::make_shared<FakeSender>(QStringLiteral("audio"), true, 0);
    EXPECT_NO_THROW(awaitResult(applyScreenSourceBitrate({bareAudio}, std::nullopt)));
    EXPECT_THROW(awaitResult(applyScreenSourceBitrate({bareAudio}, 1'000'000)), StateError);

    auto refusing = std::make_shared<FakeSender>(QStringLiteral("video"), true, 1, false);
    auto later = std::make_shared<FakeSender>(QStringLiteral("audio"), true, 1);
    try {
        awaitResult(applyScreenSourceBitrate({refusing, later}, 1'000'000));
        // Reached only if no exception was thrown; without it a silent success would pass the
        // test.
        ADD_FAILURE();
    } catch (const StateError &error) {
        EXPECT_STREQ(error.what(), "Screen bitrate adaptation failed.");
    }
    // The first refusal ends the run, so senders later in the list keep their old parameters.
    EXPECT_EQ(later->sets, 0);

    // videoOnly leaves the audio senders alone.
    auto video = std::make_shared<FakeSender>(QStringLiteral("video"), true, 1);
    auto audio = std::make_shared<FakeSender>(QStringLiteral("audio"), true, 1);
    awaitResult(applyScreenSourceBitrate({video, audio}, 1'000'000, true));
    EXPECT_EQ(audio->sets, 0);
    // Audio's share is still set aside when only video is changed: 1,000,000 - 96,000, not the
    // full limit.
    EXPECT_EQ(video->encodings()[0].maxBitrate, 904'000);
}

// Capability lists answered after `delay` of virtual time.
class DelayedCapabilities final : public ScreenRtpCapabilitySource {
public:
    // The scheduler is held by reference and has to outlive this source and the tasks it has
    // started.
    DelayedCapabilities(async::VirtualScheduler &scheduler, async::Millis delay, QList<ScreenRtpCodecCapability> list)
        : _scheduler(scheduler), _delay(delay), _list(std::move(list))
    {
    }
    QCoro::Task<QList<ScreenRtpCodecCapability>> senderCapabilities(QString) override
    {
        // The sleep ends when the test advances the virtual clock, so even the late answer costs
        // no real time.
        co_await _scheduler.sleep(_delay);
        co_return QList(_list); // a copy: co_return of a member moves from it
    }
    QCoro::Task<QList<ScreenRtpCodecCapability>> receiverCapabilities(QString kind) override
    {
        return senderCapabilities(kind);
    }

private:
    async::VirtualScheduler &_scheduler;
    async::Millis _delay;
    QList<ScreenRtpCodecCapability> _list;
};

TEST(ScreenRegistrationCodecsTest, OffersH264OnlyWhenWindowsCanSendItInTime)
{
    auto scheduler = std::make_shared<async::VirtualScheduler>();
    const QList<ScreenRtpCodecCapability> stack{
        {"video/H264", 90000, std::nullopt, "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
        {"video/VP8", 90000, std::nullopt, ""}};
    const auto run = [&](VantrelClientPlatform platform, std::shared_ptr<ScreenRtpCapabilitySource> source) {
        auto task = async::SharedFuture<QList<ScreenVideoCodec>>::fromTask(
            screenRegistrationVideoCodecs(platform, std::move(source), scheduler));
        // Five seconds lie beyond the longest delay used below, 2100 ms, so a late answer also
        // arrives within the run and is seen to change nothing.
        scheduler->advance(async::Millis(5000));
        EXPECT_TRUE(task.isReady());
        // An unfinished task yields an empty list, which matches none of the expectations, instead
        // of a read of a result that is not there.
        return task.isReady() ? task.result() : QList<ScreenVideoCodec>{};
    };
    using enum ScreenVideoCodec;
    // H264 comes before VP8 when it is offered, and the comparison of lists makes that order part
    // of the check.
    EXPECT_EQ(run(VantrelClientPlatform::windows, std::make_shared<DelayedCapabilities>(*scheduler, async::Millis(100), stack)),
              (QList<ScreenVideoCodec>{h264, vp8}));
    // The same list as before arrives too late at 2100 ms, so the wait is given up somewhere
    // between 100 and 2100 ms and VP8 remains as the fallback.
    EXPECT_EQ(run(VantrelClientPlatform::windows, std::make_shared<DelayedCapabilities>(*scheduler, async::Millis(2100), stack)),
              QList<ScreenVideoCodec>{vp8});
    EXPECT_EQ(run(VantrelClientPlatform::windows,
                  std::make_shared<DelayedCapabilities>(*scheduler, async::Millis(10), QList{stack[1]})),
              QList<ScreenVideoCodec>{vp8});
    // A missing source is a valid input and leads to the same fallback.
    EXPECT_EQ(run(VantrelClientPlatform::windows, nullptr), QList<ScreenVideoCodec>{vp8});
    // The list contains H264 and arrives after 1 ms, so here the platform alone rules it out.
    EXPECT_EQ(run(VantrelClientPlatform::android, std::make_shared<DelayedCapabilities>(*scheduler, async::Millis(1), stack)),
              QList<ScreenVideoCodec>{vp8});
}

} // namespace
