/*
 * Formats times and durations as short display texts. The three functions are independent, keep no
 * state, and work in whole milliseconds with integer division, so no floating-point rounding
 * enters.
 */
#include "shared/formatters/time_labels.h"

QString relativeTimeLabel(const QDateTime &at, const QDateTime &now)
{
    constexpr qint64 minute = 60 * 1000;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    // Negative for a future time and 0 when either time is invalid, so both fall under the first
    // test. Later units drop the remainder: 119 seconds reads as 1 minute.
    const qint64 elapsed = at.msecsTo(now);
    if (elapsed < minute)
        return QStringLiteral("刚刚");
    if (elapsed < hour)
        return QString::number(elapsed / minute) + QStringLiteral(" 分钟前");
    if (elapsed < day)
        return QString::number(elapsed / hour) + QStringLiteral(" 小时前");
    if (elapsed < 7 * day)
        return QString::number(elapsed / day) + QStringLiteral(" 天前");
    const QDate local = at.toLocalTime().date();
    return QString::number(local.month()) + u'/' + QString::number(local.day());
}

QString mediaDurationLabel(std::chrono::milliseconds duration)
{
    // Truncates to whole seconds: 65999 ms gives 65, shown as "1:05".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    return QString::number(seconds / 60) + u':'
           + QString::number(seconds % 60).rightJustified(2, u'0');
}

QString audioSecondsLabel(std::int64_t milliseconds)
{
    // Tenths rounded half away from zero on the exact decimal value: 1250 ms is "1.3 秒". (A
    // printf-style conversion of the double would round that tie to even, "1.2 秒".)
    const std::int64_t magnitude = milliseconds < 0 ? -milliseconds : milliseconds;
    const std::int64_t tenths = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
    QString label = QString::number(tenths / 10) + u'.' + QString::number(tenths % 10);
    // Without the tenths test, -40 ms would read "-0.0 秒".
    if (milliseconds < 0 && tenths != 0)
        label.prepend(u'-');
    return label + QStringLiteral(" 秒");
}
