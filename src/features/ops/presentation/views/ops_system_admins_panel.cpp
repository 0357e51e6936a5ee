/*
 * Shows the system administrators with a form for adding one, and sends changes to the controller.
 * The column is built once in the constructor and kept, so text typed into the form survives state
 * changes; apply() replaces just the banner and the list inside it. A press runs grant() or
 * runRowAction(), and both pass their write to confirmThen(), sharing the one reason field. These
 * are coroutines that can outlive the panel, so they hold a QPointer to it and test that after
 * waiting.
 */
#include "features/ops/presentation/views/ops_system_admins_panel.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "features/ops/admin_ui/ops_console_texts.h"
#include "features/ops/controllers/ops_console_controller.h"
#include "features/ops/presentation/views/ops_controls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The order matters: the constructor preselects index 1. Each entry is both the text shown and the
// value passed to the controller.
constexpr const char *kRoles[] = {"SUPER_ADMIN", "OPERATOR", "AUDITOR"};

} // namespace

OpsSystemAdminsPanel::OpsSystemAdminsPanel(std::shared_ptr<OpsConsoleController> controller, Confirm confirm,
                                           QWidget *parent)
    : OpsPanelFrame(QStringLiteral("ops-system-admins-panel"), parent), _controller(std::move(controller)),
      _confirm(confirm ? std::move(confirm) : Confirm([](QWidget *context, QString title, QString message) {
          return opsConfirm(context, {.title = std::move(title), .message = std::move(message)});
      }))
{
    const auto theme = VantrelTheme::of(this);
    _column = opsColumn(this, 12);
    auto *layout = static_cast<QVBoxLayout *>(_column->layout());
    layout->addWidget(opsText(QStringLiteral("系统管理员"), theme->textTheme.titleLarge, _column, 1));
    layout->addWidget(
        opsText(QStringLiteral("系统管理员是平台级权限，和岛主/岛管理员分离。"), theme->textTheme.bodyMedium, _column));
    // An empty widget that marks the banner's place between the introduction and the form, so that
    // replaceLater has something to replace; _list below starts the same way.
    _banner = new QWidget(_column);
    layout->addWidget(_banner);

    _userId = new OpsTextField(QStringLiteral("用户 ID"), QStringLiteral("system-admin-user-id-field"), _column);
    layout->addWidget(_userId);
    auto *roleRow = new QWidget(_column);
    auto *roleLayout = new QVBoxLayout(roleRow);
    roleLayout->setContentsMargins(0, 0, 0, 0);
    roleLayout->setSpacing(4);
    roleLayout->addWidget(opsText(QStringLiteral("角色"), theme->textTheme.labelMedium, roleRow, 1));
    _role = opsChoice(roleRow);
    _role->setObjectName(QStringLiteral("system-admin-role-field"));
    for (const char *role : kRoles) {
        _role->addItem(QString::fromLatin1(role), QString::fromLatin1(role));
    }
    _role->setCurrentIndex(1); // "OPERATOR" at first
    roleLayout->addWidget(_role);
    layout->addWidget(roleRow);
    _reason = new OpsTextField(QStringLiteral("操作原因"), QStringLiteral("system-admin-reason-field"), _column);
    layout->addWidget(_reason);
    _add = opsButton(QStringLiteral("添加系统管理员"), OpsButtonKind::filled, OpsIconName::adminPanelSettings, _column);
    _add->setObjectName(QStringLiteral("system-admin-add"));
    auto *addRow = new QHBoxLayout();
    addRow->addWidget(_add);
    addRow->addStretch(1);
    layout->addLayout(addRow);
    // A QCoro task starts at once and runs on without its Task object, so the returned task can be
    // dropped.
    connect(_add, &QPushButton::clicked, this, [this] { (void)grant(); });
    layout->addWidget(opsDivider(_column));
    _list = new QWidget(_column);
    layout->addWidget(_list);
    showColumn(_column);
}

// Sets the form's controls on every call, then compares the rest with what was last shown and
// returns early if nothing differs, which spares rebuilding the rows.
void OpsSystemAdminsPanel::apply(const OpsConsoleState &state)
{
    const bool enabled = !state.isActionRunning;
    for (QWidget *control : std::initializer_list<QWidget *>{_userId->edit(), _role, _reason->edit(), _add}) {
        control->setEnabled(enabled);
    }
    // _applied lets the first call through even when the state equals the members' defaults (no
    // administrators, no failure, no action running); without it the empty text would not appear.
    // isActionRunning is compared too, because the row buttons take their enabled state when they
    // are built.
    if (_applied && state.systemAdmins == _admins && opsSameFailure(state.systemAdminsFailure, _failure)
        && state.isActionRunning == _actionRunning)
        return;
    // Worked out before _failure is overwritten below; afterwards the two would always match.
    const bool failureChanged = !_applied || !opsSameFailure(state.systemAdminsFailure, _failure);
    _applied = true;
    _admins = state.systemAdmins;
    _failure = state.systemAdminsFailure;
    _actionRunning = state.isActionRunning;
    auto *layout = static_cast<QVBoxLayout *>(_column->layout());
    if (failureChanged) {
        // Without a failure an empty widget takes the banner's place, which keeps the position for
        // the next one.
        QWidget *banner = _failure ? opsStatusBanner(_failure->message(), true, _column) : new QWidget(_column);
        replaceLater(layout, _banner, banner);
    }
    rebuildList();
}

// Builds the rows from _admins and _actionRunning, so apply() has to store both before calling it.
void OpsSystemAdminsPanel::rebuildList()
{
    const auto theme = VantrelTheme::of(this);
    QWidget *list = opsColumn(_column, 4);
    auto *layout = static_cast<QVBoxLayout *>(list->layout());
    if (_admins.isEmpty())
        layout->addWidget(opsText(QStringLiteral("暂无系统管理员记录。"), theme->textTheme.bodyMedium, list));
    for (const OpsSystemAdmin &admin : _admins) {
        // Created without a parent; opsListItem takes it over as the trailing widget.
        auto *buttons = new QWidget();
        auto *row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        const QList<OpsSystemAdminAction> actions = opsSystemAdminActions(admin);
        for (qsizetype i = 0; i < actions.size(); ++i) {
            const OpsSystemAdminAction &action = actions.at(i);
            QPushButton *button = opsButton(action.label, OpsButtonKind::text, action.icon, buttons);
            button->setObjectName(QStringLiteral("system-admin-action-%1").arg(i));
            button->setEnabled(action.enabled && !_actionRunning);
            // The administrator is captured by value, so a press acts on the record its row showed
            // even if _admins has changed since. The index refers to the list
            // opsSystemAdminActions gives for that same record, which runRowAction() asks for
            // again.
            connect(button, &QPushButton::clicked, this, [this, admin, i] { (void)runRowAction(admin, int(i)); });
            row->addWidget(button);
        }
        const OpsItemText text = opsSystemAdminText(admin);
        layout->addWidget(opsListItem({.title = text.title,
                                       .subtitle = text.subtitle,
                                       .trailing = buttons,
                                       .key = QStringLiteral("system-admin-") + admin.id},
                                      list));
    }
    replaceLater(static_cast<QVBoxLayout *>(_column->layout()), _list, list);
}

// The question is put together from the form at the time of the press: " u42 " with OPERATOR gives
// "确认将 u42 添加为 OPERATOR？".
QCoro::Task<void> OpsSystemAdminsPanel::grant()
{
    const QString role = _role->currentData().toString();
    const QString message = QStringLiteral("确认将 ") + _userId->text().trimmed() + QStringLiteral(" 添加为 ") + role
                            + QStringLiteral("？");
    const QPointer<OpsSystemAdminsPanel> self(this);
    // Named, not built inside the co_await expression (a GCC 12 coroutine fault).
    const std::function<QCoro::Task<void>()> create = [self]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        // A local shared_ptr keeps the controller alive until the call has finished, even if the
        // panel is destroyed meanwhile.
        const auto controller = self->_controller;
        co_await controller->createSystemAdmin(self->_userId->text(), self->_role->currentData().toString(),
                                               self->_reason->text());
    };
    co_await confirmThen(QStringLiteral("添加系统管理员"), message, create);
}

// `admin` is taken by value so that it lives in the coroutine's frame while the confirmation is
// open.
QCoro::Task<void> OpsSystemAdminsPanel::runRowAction(OpsSystemAdmin admin, int index)
{
    const QList<OpsSystemAdminAction> actions = opsSystemAdminActions(admin);
    // The method is public and takes any int, so the index is checked before at() is used, which
    // requires a valid one.
    if (index < 0 || index >= actions.size())
        co_return;
    const OpsSystemAdminAction action = actions.at(index);
    const QPointer<OpsSystemAdminsPanel> self(this);
    const std::function<QCoro::Task<void>()> write = [self, admin, action]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        const auto controller = self->_controller;
        const QString reason = self->_reason->text();
        // Revoking needs just the id and the reason; the other actions pass on the role and status
        // that the action carries.
        if (action.revoke)
            co_await controller->revokeSystemAdmin(admin.id, reason);
        else
            co_await controller->updateSystemAdmin(admin.id, reason, action.role, action.status);
    };
    co_await confirmThen(action.dialogTitle, action.dialogMessage, write);
}

// The arguments are taken by value because the coroutine suspends. `action` in particular must
// stay in this frame until it has finished, as the coroutine it starts reads its captures from it.
// A reason of spaces alone is trimmed to empty and skips the question.
QCoro::Task<void> OpsSystemAdminsPanel::confirmThen(QString title, QString message,
                                                    std::function<QCoro::Task<void>()> action)
{
    const QPointer<OpsSystemAdminsPanel> self(this);
    const QString reason = _reason->text().trimmed();
    if (!reason.isEmpty()) {
        // A copy, so that the callback outlives the panel if the panel is deleted while the
        // question is open.
        const auto confirm = _confirm;
        const bool yes = co_await confirm(this, title, message + QStringLiteral("\n\n操作原因：") + reason);
        // After the wait the panel may be gone, so `self` is tested before going on.
        if (!yes || !self)
            co_return;
    }
    co_await action();
}
