#pragma once

// Saving an incident report: at most 1 MiB of UTF-8, to a path the operator chooses, replacing
// the target atomically (a temporary file synced and renamed over it, then its folder synced).

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

inline constexpr qsizetype kAgentReportMaximumBytes = 1048576;

// The save dialog: a suggested file name in, the chosen path or none (cancelled) out.
using AgentReportPathChooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;

class AgentReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when written; false when cancelled or when the export no longer belongs to what is shown
// (`isCurrent` is asked before the dialog and again before writing). Throws AgentReportError for
// a format other than "md" or "json", a report over 1 MiB (before any dialog) and a failed write.
QCoro::Task<bool> saveAgentReport(QString content, QString format, std::function<bool()> isCurrent,
                                  AgentReportPathChooser choosePath);

// Writes the bytes over the path atomically; false on failure (nothing of the old file is lost).
[[nodiscard]] bool replaceFileAtomically(const QString &path, const QByteArray &bytes);
