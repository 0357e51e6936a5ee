#include "core/config/native_audio_interruptions.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(NativeAudioInterruptionsTest, PlatformSourceDeliversOneUnavailableNoticeThenEnds)
{
    const auto source = nativeAudioInterruptionNotices();
    QObject context;
    QList<NativeAudioInterruptionNotice> notices;
    int ends = 0;
    source->listen(
        &context, [&](const NativeAudioInterruptionNotice &notice) { notices.append(notice); },
        [&] { ++ends; });
    EXPECT_TRUE(notices.isEmpty()); // never inside listen()
    QCoreApplication::processEvents();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].interruption, NativeAudioInterruption::unavailable);
    EXPECT_FALSE(notices[0].detail.has_value());
    EXPECT_EQ(ends, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), 1);
}

TEST(NativeAudioInterruptionsTest, NothingReachesADestroyedListenerOrOutlivesTheSource)
{
    int calls = 0;
    auto context = std::make_unique<QObject>();
    {
        FixedAudioInterruptionSource source({{NativeAudioInterruption::lost, std::nullopt},
                                             {NativeAudioInterruption::gained, std::nullopt}});
        source.listen(context.get(), [&](const NativeAudioInterruptionNotice &) { ++calls; }, [&] { ++calls; });
        QObject gone;
        source.listen(&gone, [&](const NativeAudioInterruptionNotice &) { calls += 100; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 3);
}

} // namespace
