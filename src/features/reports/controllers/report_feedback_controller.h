#pragma once

#include "core/network/api_failure.h"
#include "features/reports/domain/reports_repository.h"

#include <QObject>

#include <memory>

enum class ReportFeedbackStatus { idle, submitting, submitted, failure };

struct ReportFeedbackState final {
    ReportFeedbackStatus status = ReportFeedbackStatus::idle;
    std::optional<ApiFailure> failure;
    std::optional<ReportSubmission> submission;
};

// The one report being written, for the feedback and the content-report dialogs; each dialog
// resets it when it opens. Validation failures stay in the state with status failure.
class ReportFeedbackController final : public QObject {
    Q_OBJECT

public:
    explicit ReportFeedbackController(std::shared_ptr<ReportsRepository> repository);

    [[nodiscard]] const ReportFeedbackState &state() const { return _state; }

    void reset();
    // True when the service accepted the report.
    QCoro::Task<bool> submitIslandFeedback(QString islandId, QString text);
    QCoro::Task<bool> submitTargetReport(ReportCategory category, QString islandId, QString reason, QString targetId,
                                         ReportTargetType targetType);
    void dispose() { _disposed = true; }

signals:
    void changed();

private:
    QCoro::Task<bool> send(ReportCategory category, QString islandId, QString reason, ReportTargetType targetType,
                           std::optional<QString> targetId);
    void setState(ReportFeedbackState state);

    std::shared_ptr<ReportsRepository> _repository;
    ReportFeedbackState _state;
    bool _disposed = false;
};
