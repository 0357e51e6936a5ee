/*
 * Builds the policy card once and then updates it in place, so a half-typed budget survives the
 * controller's changes. The constructor lays out the fixed rows and adds the draft controls only
 * for a super administrator. apply() combines the controller's state with the draft to set texts,
 * visibility and enabled flags, and runs again after each edit. save() takes the draft through a
 * reason dialog to the controller. The server's policy is never copied into the draft.
 */
#include "features/ops/presentation/ops_agent/agent_policy_panel.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/ops_agent/agent_readiness.h"
#include "features/ops/ops_agent/agent_texts.h"
#include "features/ops/presentation/ops_agent/agent_views.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

const QString kKey = QStringLiteral("agent-policy-card");

} // namespace

AgentPolicyPanel::AgentPolicyPanel(std::shared_ptr<AgentController> controller, QWidget *parent)
    : QWidget(parent), _controller(std::move(controller))
{
    const auto theme = VantrelTheme::of(this);
    setObjectName(kKey);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px; }")
                      .arg(kKey, opsCssColor(theme->dividerColor.value_or(
                                     theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline)))));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(16, 14, 16, 14);
    _layout->setSpacing(8);
    _title = opsText(QStringLiteral("运行策略"), theme->textTheme.titleLarge, this, 1);
    _layout->addWidget(_title);
    _current = opsText(QString(), theme->textTheme.bodyMedium, this);
    _current->setObjectName(QStringLiteral("agent-policy-current"));
    _layout->addWidget(_current);
    _layout->addWidget(opsText(QStringLiteral("初始策略为观察模式、24 小时观察期、每月人民币 10 元预算。自动模式还需近 24 小时新鲜样本覆盖率达到 90%、最大间隔不超过 5 分钟，并由服务端确认就绪。"),
                               theme->textTheme.bodyMedium, this));
    // The role is read here only, so a change of role needs a new panel. Without it the draft
    // pointers stay null, and apply() returns at its _draft test before it touches them.
    if (isSuperAdmin()) {
        _draft = opsColumn(this, 8);
        auto *draft = static_cast<QVBoxLayout *>(_draft->layout());
        draft->addSpacing(4);
        draft->addWidget(opsText(QStringLiteral("策略修改草稿"), theme->textTheme.titleSmall, _draft, 1));
        _mode = opsChoice(_draft);
        _mode->setObjectName(QStringLiteral("agent-policy-mode"));
        _mode->addItem(QStringLiteral("观察模式"), QStringLiteral("observe"));
        _mode->addItem(QStringLiteral("自动模式（观察数据就绪后）"), QStringLiteral("automatic"));
        // activated fires only on the user's own choice, so the setCurrentIndex() in apply() can't
        // call back into apply().
        connect(_mode, &QComboBox::activated, this, [this](int index) {
            _draftMode = _mode->itemData(index).toString();
            apply();
        });
        draft->addWidget(_mode, 0, Qt::AlignLeft);
        _budget = new OpsTextField(QStringLiteral("月预算（人民币）"), QStringLiteral("agent-policy-budget"), _draft, 12);
        // Set before the connection below, so this first text doesn't run apply() while _wait and
        // _save are still null.
        _budget->setText(QStringLiteral("10"));
        _budget->edit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        connect(_budget->edit(), &QLineEdit::textChanged, this, [this] { apply(); });
        draft->addWidget(_budget);
        _wait = opsText(QString(), theme->textTheme.bodyMedium, _draft);
        _wait->setObjectName(QStringLiteral("agent-policy-wait"));
        draft->addWidget(_wait);
        _save = opsButton(QStringLiteral("保存策略"), OpsButtonKind::filled, std::nullopt, _draft);
        _save->setObjectName(QStringLiteral("agent-policy-save"));
        // The task starts at once and goes on after its handle is dropped, so nothing has to await
        // it.
        connect(_save, &QPushButton::clicked, this, [this] { (void)save(); });
        draft->addWidget(_save, 0, Qt::AlignLeft);
        _layout->addWidget(_draft);
    }
    apply();
}

bool AgentPolicyPanel::isSuperAdmin() const
{
    const AgentState &state = _controller->state();
    return state.accountId && state.role == u"SUPER_ADMIN";
}

void AgentPolicyPanel::apply()
{
    const auto theme = VantrelTheme::of(this);
    const AgentState &state = _controller->state();
    const AgentSection<AgentPolicy> &section = state.policy;
    // Created only when there is none yet, so repeated calls during one load keep the same line
    // running.
    if (section.loading && !_progress) {
        auto *progress = new VantrelProgressLine(
            {QColor::fromRgba(theme->colorScheme.primary),
             QColor::fromRgba(theme->colorScheme.primaryContainer.value_or(theme->colorScheme.surface))},
            this);
        progress->setFixedHeight(4);
        progress->setIndeterminate();
        _layout->insertWidget(1, progress);
        _progress = progress;
    } else if (!section.loading && _progress) {
        _progress->deleteLater();
        _progress = nullptr;
    }
    if (_failure) {
        _failure->deleteLater();
        _failure = nullptr;
    }
    if (section.failure) {
        _failure = agentNotice(*section.failure, this, kKey + QStringLiteral("-failure"));
        // Index 0 is the title. With a progress line at 1 the notice goes to 2, otherwise to 1,
        // which is why the progress line is settled first.
        _layout->insertWidget(_progress ? 2 : 1, _failure);
    }
    if (section.data) {
        const AgentPolicy &policy = *section.data;
        _current->setText(QStringLiteral("当前模式：") + policy.mode + QStringLiteral("\n观察期：")
                          + agentCount(policy.observationHours) + QStringLiteral(" 小时\n月预算：¥")
                          + agentMoney(policy.monthlyLimitCny) + QStringLiteral("\n自动模式最早可用：")
                          + agentTime(policy.automaticEligibleAt));
    }
    // Depends on data alone: a policy already held stays readable while a new read runs or after
    // one fails.
    _current->setVisible(section.data.has_value());
    if (!_draft)
        return;
    const bool automaticAllowed = _controller->canKeepOrEnableAutomatic();
    if (auto *model = qobject_cast<QStandardItemModel *>(_mode->model())) {
        // Row 1 is the automatic mode, by the order of the addItem() calls in the constructor.
        if (QStandardItem *automatic = model->item(1))
            automatic->setEnabled(automaticAllowed);
    }
    // The draft isn't reset when automatic mode becomes unavailable: with _draftMode "automatic"
    // and automaticAllowed false, the row stays selected but disabled, and Save is disabled below.
    _mode->setCurrentIndex(_mode->findData(_draftMode));
    _mode->setEnabled(!state.writing);
    const AgentStatus *status = state.status.data ? &*state.status.data : nullptr;
    const bool ready = canEnableAgentAutomatic(status);
    _wait->setVisible(!ready);
    if (!ready)
        _wait->setText(QStringLiteral("自动模式尚不可用：") + agentAutomaticWaitReasons(status).join(QStringLiteral("；"))
                       + QStringLiteral("。"));
    const bool budgetValid = agentBudgetAmount(_budget->text()).has_value();
    _save->setEnabled(!state.writing && state.active && section.data && budgetValid
                      && (_draftMode != u"automatic" || automaticAllowed));
}

QCoro::Task<void> AgentPolicyPanel::save()
{
    // A shared copy keeps the controller alive across both awaits, even if the panel is deleted
    // meanwhile. Amount and mode are copied too, so what is saved is what the dialog's title
    // announced.
    const std::shared_ptr<AgentController> controller = _controller;
    const std::optional<double> amount = agentBudgetAmount(_budget->text());
    if (!amount)
        co_return;
    const qint64 epoch = controller->state().ownerEpoch;
    const QString mode = _draftMode;
    const QPointer<AgentPolicyPanel> self(this);
    const QString title = QStringLiteral("保存策略：") + mode + QStringLiteral(" · 月预算 ¥") + agentAmountText(*amount);
    const std::optional<QString> reason = co_await agentReason(this, title);
    // self is tested first, and past this point only locals are used, so the panel may go away
    // during the write. An empty reason means the dialog was cancelled; a different ownerEpoch
    // means the draft was made under an earlier owner and must not be sent.
    if (!self || !reason || controller->state().ownerEpoch != epoch)
        co_return;
    co_await controller->savePolicy(mode, *reason, *amount);
}
