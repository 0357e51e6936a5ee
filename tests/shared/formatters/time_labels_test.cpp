/*
 * Checks the label texts for relative times, media and audio lengths, and one client message.
 * Relative times are measured from a fixed instant passed in by the test, so the system clock
 * plays no part; the month/day form still follows the local time zone.
 */
#include "shared/copy/client_messages.h"
#include "shared/formatters/time_labels.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ostream>

using namespace std::chrono_literals;

namespace {

const QDateTime now(QDate(2026, 3, 12), QTime(12, 0), QTimeZone::utc());

struct RelativeCase {
    std::chrono::milliseconds ago;
    const char *expected; // nullptr: the local month/day of the time
};

void PrintTo(const RelativeCase &row, std::ostream *out)
{
    *out << row.ago.count() << " ms ago";
}

class RelativeTimeLabels : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeTimeLabels, CutTowardsZero)
{
    // A negative age puts the time in the future: -5min gives five minutes after now.
    const QDateTime at = now.addMSecs(-GetParam().ago.count());
    // The day is taken in local time, because near midnight it can differ from the UTC day.
    const QDate local = at.toLocalTime().date();
    const QString expected = GetParam().expected
                                 ? QString::fromUtf8(GetParam().expected)
                                 : QStringLiteral("%1/%2").arg(local.month()).arg(local.day());
    EXPECT_EQ(relativeTimeLabel(at, now), expected) << GetParam().ago.count();
}

// Rows sit on both sides of the limits: 59999 ms is still "刚刚", and one millisecond short of seven
// days is "6 天前", while exactly seven days switches to the date. Future times also read "刚刚".
INSTANTIATE_TEST_SUITE_P(
    Table, RelativeTimeLabels,
    ::testing::Values(RelativeCase{-5min, "刚刚"}, RelativeCase{0ms, "刚刚"}, RelativeCase{59999ms, "刚刚"},
                      RelativeCase{1min, "1 分钟前"}, RelativeCase{59min + 59s, "59 分钟前"},
                      RelativeCase{1h, "1 小时前"}, RelativeCase{23h + 59min, "23 小时前"},
                      RelativeCase{24h, "1 天前"}, RelativeCase{7 * 24h - 1ms, "6 天前"},
                      RelativeCase{7 * 24h, nullptr}, RelativeCase{400 * 24h, nullptr}));

} // namespace

TEST(RelativeTimeLabel, MonthAndDayWithoutLeadingZeros)
{
    // Thirty days is past the seven-day limit, so the date form is used.
    const QDateTime at(QDate(2026, 2, 3), QTime(12, 0), Qt::LocalTime);
    EXPECT_EQ(relativeTimeLabel(at, at.addDays(30)), "2/3");
}

TEST(MediaDurationLabel, MinutesAreNotLimited)
{
    EXPECT_EQ(mediaDurationLabel(0s), "0:00");
    EXPECT_EQ(mediaDurationLabel(65s), "1:05");
    // There is no hour part: 3725 s is 62 * 60 + 5.
    EXPECT_EQ(mediaDurationLabel(3725s), "62:05");
    EXPECT_EQ(mediaDurationLabel(59999ms), "0:59");
}

TEST(AudioSecondsLabel, OneDecimal)
{
    EXPECT_EQ(audioSecondsLabel(3000), "3.0 秒");
    EXPECT_EQ(audioSecondsLabel(0), "0.0 秒");
    EXPECT_EQ(audioSecondsLabel(14949), "14.9 秒");
    // Rounded to a tenth, not cut: 14.95 s goes up to 15.0, while 14.949 s stays at 14.9.
    EXPECT_EQ(audioSecondsLabel(14950), "15.0 秒");
    EXPECT_EQ(audioSecondsLabel(1250), "1.3 秒");
    // Halves go away from zero on both sides, so -1.25 gives -1.3.
    EXPECT_EQ(audioSecondsLabel(-1250), "-1.3 秒");
}

TEST(ClientMessages, SyncFailure)
{
    EXPECT_EQ(ClientMessages::syncFailure(QStringLiteral("网络中断")), "同步失败：网络中断");
}
