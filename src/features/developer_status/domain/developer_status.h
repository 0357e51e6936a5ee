#pragma once

// The service API's developer status as the developer sign-in page shows it.

#include <QString>

#include <optional>

struct DeveloperReleaseStatus final {
    QString apiCommit;
    friend bool operator==(const DeveloperReleaseStatus &, const DeveloperReleaseStatus &) = default;
};

struct DeveloperStatus final {
    QString service;
    QString status;
    std::optional<QString> debugLabel;
    std::optional<DeveloperReleaseStatus> release;
    friend bool operator==(const DeveloperStatus &, const DeveloperStatus &) = default;
};
