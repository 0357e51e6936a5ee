#pragma once

#include "features/island_scene/authoring/domain/authoring_workflow_values.h"

#include <QString>

#include <cstdint>
#include <optional>

// The two requests the client sends with a body of its own. Each is built only when every rule
// holds (the format error otherwise) and lives only in memory, inside its operation.

// An idea for a new job.
class AuthoringCreateRequest final {
public:
    // clientRequestId a UUID (kept in lower case), prompt a durable prompt, scope present exactly
    // in local mode, both versions in 0..2^53 - 1.
    AuthoringCreateRequest(QString clientRequestId, QString prompt, AuthoringMode mode,
                           std::optional<AuthoringScope> scope, std::int64_t expectedSceneVersion,
                           std::int64_t expectedPlanRevision);

    [[nodiscard]] const QString &clientRequestId() const { return _clientRequestId; }
    [[nodiscard]] const QString &prompt() const { return _prompt; }
    [[nodiscard]] AuthoringMode mode() const { return _mode; }
    [[nodiscard]] const std::optional<AuthoringScope> &scope() const { return _scope; }
    [[nodiscard]] std::int64_t expectedSceneVersion() const { return _expectedSceneVersion; }
    [[nodiscard]] std::int64_t expectedPlanRevision() const { return _expectedPlanRevision; }

    // {"clientRequestId", "mode", "prompt", "expectedSceneVersion", "expectedPlanRevision",
    // "scope" only in local mode}.
    [[nodiscard]] Json toJson() const;

private:
    QString _clientRequestId;
    QString _prompt;
    AuthoringMode _mode;
    std::optional<AuthoringScope> _scope;
    std::int64_t _expectedSceneVersion;
    std::int64_t _expectedPlanRevision;
};

// The apply of a job's candidate.
class AuthoringApplyRequest final {
public:
    // previewToken of 32 to 128 code units; both versions in 0..2^53 - 1.
    AuthoringApplyRequest(QString previewToken, bool acceptVisualWarnings, std::int64_t expectedSceneVersion,
                          std::int64_t expectedPlanRevision);

    [[nodiscard]] const QString &previewToken() const { return _previewToken; }
    [[nodiscard]] bool acceptVisualWarnings() const { return _acceptVisualWarnings; }
    [[nodiscard]] std::int64_t expectedSceneVersion() const { return _expectedSceneVersion; }
    [[nodiscard]] std::int64_t expectedPlanRevision() const { return _expectedPlanRevision; }

    // {"previewToken", "expectedSceneVersion", "expectedPlanRevision", "acceptVisualWarnings": true
    // only when set}.
    [[nodiscard]] Json toJson() const;

private:
    QString _previewToken;
    bool _acceptVisualWarnings;
    std::int64_t _expectedSceneVersion;
    std::int64_t _expectedPlanRevision;
};
