#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// One account event as support may see it: every text already passed its safe pattern.
struct AuthDiagnosticEvent {
    QString operation;
    QDateTime time; // UTC
    QString safeCode;
    std::optional<QString> requestId;

    friend bool operator==(const AuthDiagnosticEvent &, const AuthDiagnosticEvent &) = default;
};
