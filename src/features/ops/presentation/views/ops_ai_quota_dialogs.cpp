/*
 * Builds the two quota dialogs and the confirmation behind them. Each dialog function lays out its
 * fields in an OpsDialog and wraps them in two closures, one that turns the inputs into a draft
 * and one that describes that draft. Both go to the same template coroutine, which runs the
 * dialog, asks for the confirmation and returns the draft or an empty optional. The details arrive
 * by value, so validation and preview use one snapshot however long the operator takes.
 */
#include "features/ops/presentation/views/ops_ai_quota_dialogs.h"

#include "design/controls/dialog_answer.h"
#include "design/theme/vantrel_theme.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_dialog.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kDialogWidth = 440;

// Starts empty and hidden, so it takes no room in the dialog until the first refusal.
QLabel *errorText(QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    VantrelTextStyle style = theme->textTheme.bodySmall;
    style.color = theme->colorScheme.error;
    QLabel *label = opsText(QString(), style, parent);
    label->setObjectName(QStringLiteral("ops-ai-dialog-error"));
    label->hide();
    return label;
}

// Adds "取消" and "下一步" to the dialog and runs it: "下一步" keeps the dialog open with
// `refusal` until `validate` gives a draft; a draft is returned only after the confirmation of its
// preview, while the page is still shown.
template <typename Draft>
QCoro::Task<std::optional<Draft>> confirmedDraft(QWidget *page, OpsDialog *dialog,
                                                 std::function<std::optional<Draft>()> validate, QString refusal,
                                                 std::function<QString(const Draft &)> preview)
{
    // The dialog hangs on the page's window, not on the page, so the page can be destroyed while
    // the dialog is open; the guard then turns null.
    const QPointer<QWidget> guard(page);
    QLabel *error = errorText(dialog);
    dialog->body()->addWidget(error);
    // Shared between the click handler, which writes it, and the coroutine, which reads it after
    // the dialog has ended, so neither depends on the other's lifetime.
    auto draft = std::make_shared<std::optional<Draft>>();
    dialog->addAction(QStringLiteral("取消"), OpsButtonKind::text, QDialog::Rejected);
    // Carries no result code: the click handler below decides whether the dialog may close.
    VantrelButton *next = dialog->addAction(QStringLiteral("下一步"), OpsButtonKind::filled, std::nullopt);
    next->setObjectName(QStringLiteral("ops-ai-dialog-next"));
    // With the dialog as context the connection ends with it, so the field pointers held by
    // `validate` are not used after the fields are gone.
    QObject::connect(next, &QAbstractButton::clicked, dialog, [dialog, draft, error, validate, refusal] {
        *draft = validate();
        if (*draft) {
            dialog->accept();
            return;
        }
        error->setText(refusal);
        error->show();
    });
    const int result = co_await openForResult(dialog);
    // Any result but Accepted drops the input. The draft test covers the dereference below, the
    // guard test the page handed to the confirmation.
    if (result != QDialog::Accepted || !*draft || !guard)
        co_return std::nullopt;
    // Copied once, so the previewed draft and the returned one are the same.
    const Draft chosen = **draft;
    const bool confirmed = co_await confirmOpsAiMutation(guard, preview(chosen));
    if (!confirmed)
        co_return std::nullopt;
    co_return chosen;
}

} // namespace

// `page` must not be null, as its window becomes the dialog's parent. The island cannot be changed
// here: it is fixed by `islandId` when the dialog opens.
QCoro::Task<std::optional<OpsAiGrantDraft>> showOpsAiGrantDialog(QWidget *page, OpsAiUserDetail detail,
                                                                 std::optional<QString> islandId)
{
    auto *dialog = new OpsDialog(QStringLiteral("追加当前周期额度"), QStringLiteral("ops-ai-grant-dialog"), kDialogWidth,
                                 page->window());
    const auto theme = VantrelTheme::of(dialog);
    QVBoxLayout *body = dialog->body();
    body->addWidget(opsText(QStringLiteral("额度类型"), theme->textTheme.labelMedium, dialog, 1));
    QComboBox *kind = opsChoice(dialog);
    kind->setObjectName(QStringLiteral("ops-ai-grant-kind"));
    // The item data, not the visible text, is what validation and the island line compare.
    kind->addItem(QStringLiteral("整岛每月"), QStringLiteral("WHOLE_MONTHLY"));
    kind->addItem(QStringLiteral("每岛每日局部"), QStringLiteral("LOCAL_DAILY"));
    body->addWidget(kind);
    // Without both a known island name and a daily local bucket, the line asks for an island
    // instead of naming one.
    const std::optional<QString> islandName = opsAiIslandName(detail, islandId);
    QLabel *island = opsText(islandName && detail.localDaily
                                 ? QStringLiteral("目标岛屿：") + *islandName
                                 : QStringLiteral("请先在用户详情选择目标岛屿，再追加局部额度。"),
                             theme->textTheme.bodyMedium, dialog);
    island->setObjectName(QStringLiteral("ops-ai-grant-island"));
    // The first item added becomes current, here the monthly kind, and the handler is connected
    // only afterwards, so the starting state is set by hand.
    island->hide();
    body->addWidget(island);
    QObject::connect(kind, &QComboBox::currentIndexChanged, island,
                     [kind, island] { island->setVisible(kind->currentData().toString() == u"LOCAL_DAILY"); });
    auto *amount = new OpsTextField(QStringLiteral("追加次数"), QStringLiteral("ops-ai-grant-amount"), dialog);
    body->addWidget(amount);
    auto *reason =
        new OpsTextField(QStringLiteral("追加原因"), QStringLiteral("ops-ai-grant-reason"), dialog, kOpsAiMaximumReason);
    body->addWidget(reason);
    const std::function<std::optional<OpsAiGrantDraft>()> validate = [kind, amount, reason, detail, islandId] {
        return validateOpsAiGrant(kind->currentData().toString(), amount->text(), reason->text(), detail, islandId);
    };
    const std::function<QString(const OpsAiGrantDraft &)> preview = [detail](const OpsAiGrantDraft &draft) {
        return opsAiGrantPreview(draft, detail);
    };
    co_return co_await confirmedDraft<OpsAiGrantDraft>(
        page, dialog, validate, QStringLiteral("请选择有效岛屿，填写 1–1,000,000 次和原因。"), preview);
}

QCoro::Task<std::optional<OpsAiLimitsDraft>> showOpsAiLimitsDialog(QWidget *page, OpsAiUserDetail detail)
{
    auto *dialog = new OpsDialog(QStringLiteral("调整个人 AI 额度"), QStringLiteral("ops-ai-limits-dialog"), kDialogWidth,
                                 page->window());
    const auto theme = VantrelTheme::of(dialog);
    QVBoxLayout *body = dialog->body();
    body->addWidget(
        opsText(QStringLiteral("留空表示继承默认值。三个额度会一起提交。"), theme->textTheme.bodyMedium, dialog));
    // Capturing by reference is sound because the lambda runs only before the coroutine first
    // suspends.
    const auto limitField = [&](const char *label, const char *key, std::optional<qint64> value) {
        auto *field = new OpsTextField(QString::fromUtf8(label), QString::fromLatin1(key), dialog);
        // Tests presence, not value: a limit of 0 shows "0", while an unset one stays blank and so
        // reads as inherited.
        if (value)
            field->setText(QString::number(*value));
        body->addWidget(field);
        return field;
    };
    const OpsAiPolicy &policy = detail.user.policy;
    // All three start from the current policy because they are submitted together: an untouched
    // field sends its present value again, a cleared one goes back to the default.
    OpsTextField *starter = limitField("整岛初始额度", "ops-ai-starter-limit", policy.wholeStarterLimit);
    OpsTextField *monthly = limitField("整岛每月额度", "ops-ai-monthly-limit", policy.wholeMonthlyLimit);
    OpsTextField *local = limitField("每岛每日局部额度", "ops-ai-local-limit", policy.localDailyLimit);
    auto *reason =
        new OpsTextField(QStringLiteral("调整原因"), QStringLiteral("ops-ai-limit-reason"), dialog, kOpsAiMaximumReason);
    body->addWidget(reason);
    const std::function<std::optional<OpsAiLimitsDraft>()> validate = [starter, monthly, local, reason] {
        return validateOpsAiLimits(starter->text(), monthly->text(), local->text(), reason->text());
    };
    const std::function<QString(const OpsAiLimitsDraft &)> preview = [detail](const OpsAiLimitsDraft &draft) {
        return opsAiLimitsPreview(draft, detail);
    };
    co_return co_await confirmedDraft<OpsAiLimitsDraft>(
        page, dialog, validate, QStringLiteral("额度需为 0–1,000,000 的整数或留空，并填写原因。"), preview);
}

// Not a coroutine itself: it hands on the task of opsConfirm, which owns the moved preview text.
QCoro::Task<bool> confirmOpsAiMutation(QWidget *page, QString preview)
{
    return opsConfirm(page, {.title = QStringLiteral("确认 AI 额度操作"),
                             .message = std::move(preview),
                             .cancel = QStringLiteral("取消"),
                             .confirm = QStringLiteral("确认提交"),
                             .key = QStringLiteral("ops-ai-confirm-dialog")});
}
