#pragma once

// "系统管理员": the platform's console administrators, a grant form and, per administrator, role
// changes, suspend or restore, and revoke. Every write repeats the operation reason in a
// confirmation first; with a blank reason it goes straight to the controller, which refuses it.

#include "features/ops/controllers/ops_console_state.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class OpsConsoleController;
class OpsTextField;
class QComboBox;
class QPushButton;

class OpsSystemAdminsPanel final : public OpsPanelFrame {
    Q_OBJECT

public:
    // The confirmation: true to go on. Tests may answer it; opsConfirm when empty.
    using Confirm = std::function<QCoro::Task<bool>(QWidget *context, QString title, QString message)>;

    OpsSystemAdminsPanel(std::shared_ptr<OpsConsoleController> controller, Confirm confirm = {},
                         QWidget *parent = nullptr);
    void apply(const OpsConsoleState &state);

    // The grant of the form and the row actions, as their buttons run them.
    QCoro::Task<void> grant();
    QCoro::Task<void> runRowAction(OpsSystemAdmin admin, int action);

private:
    QCoro::Task<void> confirmThen(QString title, QString message, std::function<QCoro::Task<void>()> action);
    void rebuildList();

    std::shared_ptr<OpsConsoleController> _controller;
    Confirm _confirm;
    QWidget *_column = nullptr;
    QPointer<QWidget> _banner;
    QPointer<QWidget> _list;
    OpsTextField *_userId;
    QComboBox *_role;
    OpsTextField *_reason;
    QPushButton *_add;
    bool _applied = false;
    QList<OpsSystemAdmin> _admins;
    std::optional<ApiFailure> _failure;
    bool _actionRunning = false;
};
