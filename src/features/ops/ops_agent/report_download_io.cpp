/*
 * Writes a report to a chosen path only while it is still the one on show. saveAgentReport settles
 * format and size before asking for a path, then hands the encoded bytes to replaceFileAtomically,
 * whose false result it turns into an AgentReportError.
 */
#include "features/ops/ops_agent/report_download_io.h"

#include "platform/directory_sync.h"

#include <QSaveFile>

bool replaceFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Stops before commit, so a partly written temporary file is discarded and the old target
    // stays.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    // The rename is done; a folder that cannot be synced leaves the new file in place.
    (void)syncParentDirectory(path);
    return true;
}

QCoro::Task<bool> saveAgentReport(QString content, QString format, std::function<bool()> isCurrent,
                                  AgentReportPathChooser choosePath)
{
    if (!isCurrent())
        co_return false;
    if (format != u"json" && format != u"md")
        throw AgentReportError("Invalid report format");
    const QByteArray bytes = content.toUtf8();
    // Counts encoded bytes: 400000 characters of three bytes each make 1200000 and are refused.
    if (bytes.size() > kAgentReportMaximumBytes)
        throw AgentReportError("Report too large");
    const QString suggested = QStringLiteral("Vantrel-incident-report.") + format;
    const std::optional<QString> path = co_await choosePath(suggested);
    if (!path || path->isEmpty())
        co_return false;
    if (!isCurrent())
        co_return false;
    if (!replaceFileAtomically(*path, bytes))
        throw AgentReportError("Report write failed");
    co_return true;
}
