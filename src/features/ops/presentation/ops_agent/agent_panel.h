#pragma once

// AgentPanel: the "事故与运维" column over the agent controller, rebuilt on every change of its
// state: the header with "刷新核对", the outcome of the last write, the run summary, the incidents,
// the selected incident with its report, the maintenance windows and the run policy. The incident
// detail and the policy panel keep their own view state for one account (and one incident).

#include "features/ops/ops_agent/report_download_io.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class AgentController;
class AgentIncidentDetail;
class AgentPolicyPanel;
class OpsScrollPanel;
class QPushButton;
class QVBoxLayout;

class AgentPanel final : public QWidget {
    Q_OBJECT

public:
    AgentPanel(std::shared_ptr<AgentController> controller, AgentReportPathChooser choosePath,
               QWidget *parent = nullptr);
    ~AgentPanel() override;

    void setController(std::shared_ptr<AgentController> controller);
    [[nodiscard]] AgentIncidentDetail *incidentDetail() const;

private:
    // The controller's changes of one event-loop turn (a refresh starts and ends several reads)
    // are shown by one rebuild.
    void scheduleRebuild();
    void rebuild();
    // A place in the column whose content is replaced on each change.
    struct Slot {
        QVBoxLayout *layout = nullptr;
        QPointer<QWidget> content;
    };
    Slot slot(QVBoxLayout *column);
    void fill(Slot &slot, QWidget *content);

    std::shared_ptr<AgentController> _controller;
    AgentReportPathChooser _choosePath;
    OpsScrollPanel *_scroll;
    QPushButton *_refresh = nullptr;
    Slot _message, _status, _incidents, _maintenance, _auditor;
    QVBoxLayout *_detailHolder = nullptr;
    QVBoxLayout *_policyHolder = nullptr;
    QPointer<AgentIncidentDetail> _detail;
    QString _detailIdentity;
    QPointer<AgentPolicyPanel> _policy;
    qint64 _policyIdentity = -1;
    QMetaObject::Connection _changed;
    bool _rebuildQueued = false;
};
