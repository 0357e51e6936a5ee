#pragma once

// The service API's developer status: the domain value, its wire form and the mapping between.

#include "shared/json/json.h"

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

struct DeveloperReleaseStatusDto final {
    QString apiCommit;
    std::optional<QString> apiBuildTimeIso;
    std::optional<QString> environment;
};

struct DeveloperStatusDto final {
    QString service;
    QString status;
    std::optional<QString> debugLabel;
    std::optional<QString> serverTimeIso;
    std::optional<DeveloperReleaseStatusDto> release;

    // The envelope's "data"; FormatError ("Expected JSON object.", "Expected non-empty string
    // at \"service\".") when it breaks the rules. A release that is not an object is ignored.
    [[nodiscard]] static DeveloperStatusDto fromJson(const Json &data);
    // Keeps service, status, the label and the commit; the times and the environment are dropped.
    [[nodiscard]] DeveloperStatus toDomain() const;
};
