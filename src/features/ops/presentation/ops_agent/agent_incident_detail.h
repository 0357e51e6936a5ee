#pragma once

// AgentIncidentDetail: the selected incident and its report. Operators acknowledge the incident
// or silence it for 1, 4 or 24 hours behind a reason; every console role exports the report as
// Markdown or JSON. Made afresh for each account and incident, so its silence hours and its
// export notice never carry over.

#include "features/ops/ops_agent/report_download_io.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AgentController;
class QVBoxLayout;

class AgentIncidentDetail final : public QWidget {
    Q_OBJECT

public:
    AgentIncidentDetail(std::shared_ptr<AgentController> controller, AgentReportPathChooser choosePath,
                        QWidget *parent = nullptr);

    // Rebuilds both cards from the controller's state and this view's own.
    void apply();

    [[nodiscard]] int silenceHours() const { return _silenceHours; }
    [[nodiscard]] const std::optional<QString> &exportNotice() const { return _exportNotice; }

    // "md" or "json"; one export at a time.
    QCoro::Task<void> exportReport(QString format);

private:
    QCoro::Task<void> operate(bool silence);
    QWidget *incidentCard(QWidget *parent);
    QWidget *reportCard(QWidget *parent);

    std::shared_ptr<AgentController> _controller;
    AgentReportPathChooser _choosePath;
    QVBoxLayout *_layout;
    QPointer<QWidget> _incidentCard;
    QPointer<QWidget> _reportCard;
    int _silenceHours = 1;
    bool _exporting = false;
    std::optional<QString> _exportNotice;
};
