#pragma once

// The wire form of the developer status and its mapping to the domain value.

#include "features/developer_status/domain/developer_status.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <optional>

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
