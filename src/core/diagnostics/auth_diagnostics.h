#pragma once

#include "core/diagnostics/auth_diagnostic_event.h"

#include <QList>
#include <QObject>

#include <optional>

// The last account events of this run, oldest first, for the diagnostics page. Texts are
// sanitised here, where they are recorded: each must match its anchored pattern as a whole or is
// replaced by a fixed fallback (none for the request id), so no token, e-mail address, password
// or free text is ever kept. Lives on the UI thread; never written to disk.
class AuthDiagnostics final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype capacity = 20;

    AuthDiagnostics() = default;

    // Appends the sanitised event, keeps the newest `capacity` ones and emits changed().
    void record(const QDateTime &time, const QString &operation, const std::optional<QString> &requestId,
                const QString &code);

    [[nodiscard]] const QList<AuthDiagnosticEvent> &entries() const { return _entries; }

    // The sanitisers, in the form record() applies them.
    [[nodiscard]] static QString safeOperation(const QString &operation);
    [[nodiscard]] static QString safeCode(const QString &code);
    [[nodiscard]] static std::optional<QString> safeRequestId(const std::optional<QString> &requestId);

signals:
    void changed();

private:
    QList<AuthDiagnosticEvent> _entries;
};
