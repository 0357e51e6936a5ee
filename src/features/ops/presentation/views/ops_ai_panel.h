#pragma once

// The AI usage position: the service's AI overview, the user search, the selected user's quota
// buckets, change history and model calls, the two quota writes and the block of a write whose
// outcome is not known yet. Rebuilt from the controller's state on every change; the search
// field is its own and keeps its text. Read-only for an auditor: no write buttons, no re-send.

#include "features/ops/presentation/views/ops_shared_views.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class OpsAiController;
class OpsAiFinancePanel;
class OpsTextField;
struct OpsAiState;

class OpsAiPanel final : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        std::shared_ptr<OpsAiController> controller;
        bool readOnly = false;
        // The AI finance panel, made once with the user selection; none leaves it out. It is given
        // the window's bounds on every rebuild.
        std::function<OpsAiFinancePanel *(QWidget *parent, std::function<void(const QString &userId)> selectUser)>
            financePanel;
    };

    explicit OpsAiPanel(Dependencies dependencies, QWidget *parent = nullptr);
    ~OpsAiPanel() override;

    [[nodiscard]] OpsAiController *controller() const { return _dependencies.controller.get(); }
    // The quota dialogs as their buttons open them.
    QCoro::Task<void> grant();
    QCoro::Task<void> editLimits();

private:
    void rebuild();
    QWidget *buildColumn(const OpsAiState &state);
    QWidget *buildUsers(const OpsAiState &state, QWidget *parent);
    QWidget *buildDetail(const OpsAiState &state, QWidget *parent);
    QWidget *buildCalls(const OpsAiState &state, QWidget *parent);
    QWidget *buildPendingWrite(const OpsAiState &state, QWidget *parent);

    Dependencies _dependencies;
    QVBoxLayout *_layout;
    QPointer<QWidget> _shown;
    OpsScrollPanel *_scroll;
    OpsTextField *_search;
    QPointer<OpsAiFinancePanel> _finance;
    bool _overviewExpanded = false;
    std::optional<QString> _managementUser; // the selection the management section was opened for
    bool _managementExpanded = false;
};
