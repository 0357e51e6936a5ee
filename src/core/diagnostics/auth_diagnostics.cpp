#include "core/diagnostics/auth_diagnostics.h"

#include <QRegularExpression>

namespace {

// anchoredPattern() wraps the pattern in \A(?:...)\z: unlike "^...$", nothing may follow, not even
// a final line break.
QRegularExpression anchored(const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
}

bool matches(const QRegularExpression &pattern, const QString &text)
{
    return pattern.match(text).hasMatch();
}

} // namespace

QString AuthDiagnostics::safeOperation(const QString &operation)
{
    static const QRegularExpression pattern = anchored("[A-Za-z][A-Za-z0-9]{0,63}");
    return matches(pattern, operation) ? operation : QStringLiteral("authOperation");
}

QString AuthDiagnostics::safeCode(const QString &code)
{
    static const QRegularExpression pattern = anchored("[A-Za-z0-9_.-]{1,80}");
    return matches(pattern, code) ? code : QStringLiteral("AUTH_EVENT");
}

std::optional<QString> AuthDiagnostics::safeRequestId(const std::optional<QString> &requestId)
{
    static const QRegularExpression pattern = anchored("[A-Za-z0-9_.:-]{1,120}");
    if (!requestId || !matches(pattern, *requestId)) {
        return std::nullopt;
    }
    return requestId;
}

void AuthDiagnostics::record(const QDateTime &time, const QString &operation, const std::optional<QString> &requestId,
                             const QString &code)
{
    _entries.append(AuthDiagnosticEvent{safeOperation(operation), time.toUTC(), safeCode(code), safeRequestId(requestId)});
    if (_entries.size() > capacity) {
        _entries.remove(0, _entries.size() - capacity);
    }
    emit changed();
}
