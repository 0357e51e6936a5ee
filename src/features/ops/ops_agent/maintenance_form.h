#pragma once

// The form of a new maintenance window: what the operator typed, its validation (each failing
// field gets its message) and the request body sent to POST /ops/agent/maintenance.

#include "shared/json/json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

struct MaintenanceFormInput {
    QString releaseId;
    QString reason;
    QString identities; // one "service=identity" per line
    QString webVersion;
    QString webBuildNumber;
    QString webSourceIdentity;
    QStringList services{QStringLiteral("api")}; // the selected services
    int durationMinutes = 30;                    // 30, 60 or 120
};

struct MaintenanceFormErrors {
    std::optional<QString> releaseId;
    std::optional<QString> identities;
    std::optional<QString> webVersion;
    std::optional<QString> webBuildNumber;
    std::optional<QString> webSourceIdentity;
    std::optional<QString> reason;
    bool noService = false;

    [[nodiscard]] bool any() const
    {
        return releaseId || identities || webVersion || webBuildNumber || webSourceIdentity || reason || noService;
    }
};

// The seven services a window may cover, in the order the form offers them.
[[nodiscard]] const QStringList &maintenanceServices();
inline constexpr int kMaintenanceReleaseIdLength = 96;
inline constexpr int kMaintenanceIdentitiesLength = 2000;
inline constexpr int kMaintenanceReasonLength = 200;

// The service → identity pairs of the identity lines in line order; none when a line is not
// acceptable (no "=", a leading "=", a service not selected or "web", an empty identity or one
// longer than 256, a service given twice).
[[nodiscard]] std::optional<QList<std::pair<QString, QString>>> maintenanceIdentities(const QString &text,
                                                                                       const QStringList &services);
// A build number from 1 to 2^53 − 1 (decimal with an optional sign, or hexadecimal after 0x).
[[nodiscard]] std::optional<qint64> maintenanceBuildNumber(const QString &text);
[[nodiscard]] MaintenanceFormErrors validateMaintenanceForm(const MaintenanceFormInput &input);
// The request body of a valid form: releaseId, services (sorted), durationMinutes,
// expectedIdentities, expectedReleases (only with "web"), reason.
[[nodiscard]] Json maintenanceFormBody(const MaintenanceFormInput &input);
