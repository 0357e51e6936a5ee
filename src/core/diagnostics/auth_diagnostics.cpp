/*
 * Keeps a bounded list of account events whose texts are filtered before they are stored: record()
 * replaces an unfit operation or code with a fixed word and drops an unfit request id.
 */
#include "core/diagnostics/auth_diagnostics.h"
#include "shared/text/whole_text_pattern.h"


namespace {


} // namespace

QString AuthDiagnostics::safeOperation(const QString &operation)
{
    // One unfit character replaces the whole text: "sign-in" becomes "authOperation" because of
    // its hyphen.
    static const WholeTextPattern pattern(u"[A-Za-z][A-Za-z0-9]{0,63}");
    return pattern.matches(operation) ? operation : QStringLiteral("authOperation");
}

QString AuthDiagnostics::safeCode(const QString &code)
{
    static const WholeTextPattern pattern(u"[A-Za-z0-9_.-]{1,80}");
    return pattern.matches(code) ? code : QStringLiteral("AUTH_EVENT");
}

std::optional<QString> AuthDiagnostics::safeRequestId(const std::optional<QString> &requestId)
{
    static const WholeTextPattern pattern(u"[A-Za-z0-9_.:-]{1,120}");
    if (!requestId || !pattern.matches(*requestId)) {
        return std::nullopt;
    }
    return requestId;
}

void AuthDiagnostics::record(const QDateTime &time, const QString &operation, const std::optional<QString> &requestId,
                             const QString &code)
{
    _entries.append(AuthDiagnosticEvent{safeOperation(operation), time.toUTC(), safeCode(code), safeRequestId(requestId)});
    if (_entries.size() > capacity) {
        // Removes the oldest entries from the front, before changed() is emitted, so listeners
        // find the list within capacity.
        _entries.remove(0, _entries.size() - capacity);
    }
    emit changed();
}
