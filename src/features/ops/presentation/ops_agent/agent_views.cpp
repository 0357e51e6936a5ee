#include "features/ops/presentation/ops_agent/agent_views.h"

#include "design/controls/dialog_answer.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kReasonLength = 200;

} // namespace

QWidget *agentCard(const QString &title, const QList<QWidget *> &children, bool loading,
                   const std::optional<QString> &failure, const QString &key, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *card = new QWidget(parent);
    card->setObjectName(key);
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 12px; }")
                            .arg(key, opsCssColor(theme->dividerColor.value_or(
                                          theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline)))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    layout->addWidget(opsText(title, theme->textTheme.titleLarge, card, 1));
    if (loading) {
        auto *progress = new VantrelProgressLine(
            {QColor::fromRgba(theme->colorScheme.primary),
             QColor::fromRgba(theme->colorScheme.primaryContainer.value_or(theme->colorScheme.surface))},
            card);
        progress->setObjectName(key + QStringLiteral("-progress"));
        progress->setFixedHeight(4);
        progress->setIndeterminate();
        layout->addWidget(progress);
    }
    if (failure)
        layout->addWidget(agentNotice(*failure, card, key + QStringLiteral("-failure")));
    for (QWidget *child : children) {
        child->setParent(card);
        layout->addWidget(child);
    }
    return card;
}

QWidget *agentNotice(const QString &text, QWidget *parent, const QString &key)
{
    const auto theme = VantrelTheme::of(parent);
    QLabel *label = opsText(text, theme->textTheme.bodyMedium, parent);
    label->setObjectName(key.isEmpty() ? QStringLiteral("agent-notice") : key);
    label->setContentsMargins(0, 4, 0, 4);
    return label;
}

QWidget *agentSelectable(const QString &text, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QLabel *label = opsText(text, theme->textTheme.bodyMedium, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QWidget *agentCollapsible(const QString &title, const QStringList &texts, const QString &key, QWidget *parent)
{
    auto *section = new QWidget(parent);
    section->setObjectName(key);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QPushButton *toggle = opsButton(title, OpsButtonKind::text, OpsIconName::expandMore, section);
    toggle->setObjectName(key + QStringLiteral("-toggle"));
    toggle->setCheckable(true);
    layout->addWidget(toggle, 0, Qt::AlignLeft);
    auto *body = new QWidget(section);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 0, 0, 0);
    for (const QString &text : texts)
        bodyLayout->addWidget(agentSelectable(text, body));
    body->setVisible(false);
    layout->addWidget(body);
    QObject::connect(toggle, &QPushButton::toggled, body, &QWidget::setVisible);
    return section;
}

QCoro::Task<std::optional<QString>> agentReason(QWidget *context, QString title)
{
    auto *dialog = new OpsDialog(title, QStringLiteral("agent-reason-dialog"), 420, context);
    auto *field = new OpsTextField(QStringLiteral("操作原因（必填）"), QStringLiteral("agent-reason-field"), dialog,
                                   kReasonLength);
    dialog->body()->addWidget(field);
    dialog->addAction(QStringLiteral("取消"), OpsButtonKind::text, QDialog::Rejected);
    QPushButton *confirm = dialog->addAction(QStringLiteral("确认"), OpsButtonKind::filled, QDialog::Accepted);
    confirm->setObjectName(QStringLiteral("agent-reason-confirm"));
    confirm->setEnabled(false);
    QObject::connect(field->edit(), &QLineEdit::textChanged, confirm,
                     [confirm](const QString &text) { confirm->setEnabled(!text.trimmed().isEmpty()); });
    // Read before the dialog goes: it is deleted when it closes.
    auto reason = std::make_shared<QString>();
    QObject::connect(dialog, &QDialog::accepted, field, [reason, field] { *reason = field->text().trimmed(); });
    const int result = co_await openForResult(dialog);
    if (result != QDialog::Accepted || reason->isEmpty())
        co_return std::nullopt;
    co_return *reason;
}

namespace {

QCoro::Task<std::optional<QString>> chooseReportPath(QPointer<QWidget> context, QString suggestedName)
{
    auto *dialog = new QFileDialog(context, QString(), suggestedName);
    dialog->setObjectName(QStringLiteral("agent-report-save-dialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->selectFile(suggestedName);
    // Taken as it is chosen: the dialog deletes itself once it closes.
    auto chosen = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString &file) { *chosen = file; });
    const int result = co_await openForResult(dialog);
    if (result != QDialog::Accepted || !*chosen)
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace

AgentReportPathChooser agentSaveDialog(QWidget *context)
{
    const QPointer<QWidget> guard(context);
    return [guard](QString suggestedName) { return chooseReportPath(guard, suggestedName); };
}
