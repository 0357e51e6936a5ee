/*
 * Parses a service date-time into a UTC instant plus optional microseconds, and prints it in local
 * time.
 */
#include "features/ops/domain/models/ops_precise_time.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

#include <QRegularExpression>

OpsPreciseTime OpsPreciseTime::parse(const Json &value, const char *what)
{
    const auto fail = [what] { throw FormatError(std::string(what) + ": expected an ISO-8601 date-time"); };
    // fail() always throws, so get_ref below only ever sees a string.
    if (!value.is_string())
        fail();
    const std::string &text = value.get_ref<const std::string &>();
    const std::optional<QDateTime> parsed = wire::parseIsoDateTime(text);
    if (!parsed || !parsed->isValid())
        fail();
    OpsPreciseTime time{parsed->toUTC(), std::nullopt};
    static const QRegularExpression fraction(QStringLiteral(R"(T\d{2}:\d{2}:\d{2}\.(\d+))"));
    const QRegularExpressionMatch match = fraction.match(QString::fromStdString(text));
    // Longer fractions are cut, not rounded, and shorter ones padded on the right: .1234 gives
    // 123400, .1234567 gives 123456, and .123 leaves none.
    if (match.hasMatch() && match.capturedLength(1) > 3)
        time.microseconds = match.captured(1).left(6).leftJustified(6, u'0').toInt();
    return time;
}

QString OpsPreciseTime::localText() const
{
    const QDateTime local = at.toLocalTime();
    const QString seconds = local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."));
    // The microseconds replace the milliseconds in at; leading zeros are kept, so 42 prints as
    // 000042.
    if (microseconds)
        return seconds + QStringLiteral("%1").arg(*microseconds, 6, 10, QChar(u'0'));
    return seconds + QStringLiteral("%1").arg(local.time().msec(), 3, 10, QChar(u'0'));
}
