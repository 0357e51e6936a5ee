#include "features/reports/presentation/report_dialogs.h"

#include "design/controls/dialog_answer.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"
#include "features/reports/controllers/report_feedback_controller.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>


namespace {

constexpr int feedbackWidth = 420;
constexpr int targetWidth = 440;
constexpr int maximumLength = ReportFeedbackDialog::maximumLength;

const ReportCategory categories[] = {ReportCategory::safety, ReportCategory::harassment, ReportCategory::spam,
                                     ReportCategory::other};

QLabel *smallLine(const QString &text, QRgb color, QWidget *parent, const char *name)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label->setPalette(palette);
    return label;
}

// Keeps the field at most `maximumLength` UTF-16 units, as typed or pasted, and counts them.
void limitField(QPlainTextEdit *field, QLabel *counter)
{
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, counter] {
        QString text = field->toPlainText();
        if (text.size() > maximumLength) {
            text.truncate(maximumLength);
            QSignalBlocker block(field);
            field->setPlainText(text);
            QTextCursor cursor = field->textCursor();
            cursor.movePosition(QTextCursor::End);
            field->setTextCursor(cursor);
        }
        counter->setText(QString::number(text.size()) + QLatin1Char('/') + QString::number(maximumLength));
    });
    counter->setText(QStringLiteral("0/") + QString::number(maximumLength));
}

void setLines(QPlainTextEdit *field, int minimum, int maximum)
{
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * minimum + 12);
    field->setMaximumHeight(line * maximum + 12);
}

} // namespace

ReportFeedbackDialog::ReportFeedbackDialog(QString islandId, std::shared_ptr<ReportFeedbackController> controller,
                                           QWidget *parent)
    : QDialog(parent), _islandId(std::move(islandId)), _controller(std::move(controller))
{
    setObjectName(QStringLiteral("reportFeedbackDialog"));
    setWindowTitle(QStringLiteral("反馈"));
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("反馈"), this);
    title->setFont(theme->font(theme->textTheme.titleLarge));
    layout->addWidget(title);
    auto *content = new QWidget(this);
    content->setMaximumWidth(feedbackWidth);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(new QLabel(QStringLiteral("内容"), content));
    _text = new QPlainTextEdit(content);
    _text->setObjectName(QStringLiteral("feedbackText"));
    setLines(_text, 4, 6);
    form->addWidget(_text);
    _counter = smallLine({}, theme->textTheme.bodySmall.color, content, "feedbackCounter");
    _counter->setAlignment(Qt::AlignRight);
    limitField(_text, _counter);
    form->addWidget(_counter);
    _error = smallLine({}, theme->colorScheme.error, content, "feedbackError");
    form->addWidget(_error);
    _submitted = smallLine(QStringLiteral("已提交"), theme->colorScheme.primary, content, "feedbackSubmitted");
    form->addWidget(_submitted);
    layout->addWidget(content);

    auto *buttons = new QDialogButtonBox(this);
    _close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    _submit = buttons->addButton(QStringLiteral("提交"), QDialogButtonBox::ActionRole);
    _submit->setObjectName(QStringLiteral("feedbackSubmit"));
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(_submit, &QPushButton::clicked, this, [this] { (void)submit(); });
    layout->addWidget(buttons);

    connect(_controller.get(), &ReportFeedbackController::changed, this, &ReportFeedbackDialog::apply);
    apply();
}

void ReportFeedbackDialog::apply()
{
    const ReportFeedbackState &state = _controller->state();
    const bool submitting = state.status == ReportFeedbackStatus::submitting;
    _text->setReadOnly(submitting);
    _close->setEnabled(!submitting);
    _submit->setEnabled(!submitting);
    _submit->setText(submitting ? QStringLiteral("提交中") : QStringLiteral("提交"));
    const bool failed = state.status == ReportFeedbackStatus::failure && state.failure;
    _error->setText(failed ? state.failure->message() : QString());
    _error->setVisible(failed);
    _submitted->setVisible(state.status == ReportFeedbackStatus::submitted);
}

QCoro::Task<void> ReportFeedbackDialog::submit()
{
    if (_controller->state().status == ReportFeedbackStatus::submitting)
        co_return;
    QPointer<ReportFeedbackDialog> guard(this);
    const auto controller = _controller;
    const bool ok = co_await controller->submitIslandFeedback(_islandId, _text->toPlainText());
    if (!ok || !guard || !isVisible())
        co_return;
    VantrelMessageBar::show(parentWidget() ? parentWidget() : this, QStringLiteral("反馈已提交"));
    accept();
}

ReportTargetDialog::ReportTargetDialog(Target target, std::shared_ptr<ReportFeedbackController> controller,
                                       QWidget *parent)
    : QDialog(parent), _target(std::move(target)), _controller(std::move(controller))
{
    setObjectName(QStringLiteral("reportTargetDialog"));
    setWindowTitle(QStringLiteral("举报") + _target.label);
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget();
    content->setMaximumWidth(targetWidth);
    auto *layout = new QVBoxLayout(content);
    auto *header = new QHBoxLayout();
    auto *shield = new QLabel(content);
    shield->setObjectName(QStringLiteral("reportShield"));
    shield->setPixmap(VantrelIcons::icon(VantrelIcon::errorOutline, QColor::fromRgba(theme->colorScheme.error)).pixmap(24, 24));
    header->addWidget(shield);
    auto *title = new QLabel(QStringLiteral("举报") + _target.label, content);
    title->setObjectName(QStringLiteral("reportTitle"));
    title->setFont(theme->font(theme->textTheme.titleLarge));
    header->addWidget(title, 1);
    layout->addLayout(header);
    layout->addWidget(smallLine(QStringLiteral("请选择问题类型并简要说明。Vantrel 不会自动把消息正文、链接或文件名复制进举报记录。"),
                                theme->textTheme.bodySmall.color, content, "reportNote"));
    layout->addWidget(new QLabel(QStringLiteral("⚑ 问题类型"), content));
    _categories = new QListWidget(content);
    _categories->setObjectName(QStringLiteral("reportCategories"));
    for (const ReportCategory category : categories) {
        auto *item = new QListWidgetItem(reportCategoryLabel(category), _categories);
        item->setData(Qt::UserRole, static_cast<int>(category));
    }
    _categories->setCurrentRow(0);
    _categories->setFixedHeight(_categories->sizeHintForRow(0) * 4 + 6);
    layout->addWidget(_categories);
    layout->addWidget(new QLabel(QStringLiteral("说明"), content));
    _reason = new QPlainTextEdit(content);
    _reason->setObjectName(QStringLiteral("report-target-reason"));
    _reason->setPlaceholderText(QStringLiteral("请描述需要审核的问题"));
    setLines(_reason, 3, 6);
    layout->addWidget(_reason);
    _counter = smallLine({}, theme->textTheme.bodySmall.color, content, "reportCounter");
    _counter->setAlignment(Qt::AlignRight);
    limitField(_reason, _counter);
    layout->addWidget(_counter);
    _error = smallLine({}, theme->colorScheme.error, content, "reportError");
    layout->addWidget(_error);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto *buttons = new QDialogButtonBox(this);
    _cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    _submit = buttons->addButton(QStringLiteral("⚑ 提交举报"), QDialogButtonBox::ActionRole);
    _submit->setObjectName(QStringLiteral("report-target-submit"));
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_submit, &QPushButton::clicked, this, [this] { (void)submit(); });
    outer->addWidget(buttons);
    _reason->setFocus();

    connect(_controller.get(), &ReportFeedbackController::changed, this, &ReportTargetDialog::apply);
    apply();
}

void ReportTargetDialog::apply()
{
    const ReportFeedbackState &state = _controller->state();
    const bool submitting = state.status == ReportFeedbackStatus::submitting;
    _reason->setReadOnly(submitting);
    _categories->setEnabled(!submitting);
    _cancel->setEnabled(!submitting);
    _submit->setEnabled(!submitting);
    _submit->setText(submitting ? QStringLiteral("提交中") : QStringLiteral("⚑ 提交举报"));
    const bool failed = state.status == ReportFeedbackStatus::failure && state.failure;
    _error->setText(failed ? state.failure->message() : QString());
    _error->setVisible(failed);
}

QCoro::Task<void> ReportTargetDialog::submit()
{
    if (_controller->state().status == ReportFeedbackStatus::submitting)
        co_return;
    QPointer<ReportTargetDialog> guard(this);
    const auto controller = _controller;
    const QListWidgetItem *chosen = _categories->currentItem();
    const auto category = chosen ? static_cast<ReportCategory>(chosen->data(Qt::UserRole).toInt()) : ReportCategory::safety;
    const bool ok = co_await controller->submitTargetReport(category, _target.islandId, _reason->toPlainText(),
                                                            _target.id, _target.type);
    if (!ok || !guard || !isVisible())
        co_return;
    QWidget *context = parentWidget();
    accept();
    VantrelMessageBar::show(context ? context : this, QStringLiteral("举报已提交，我们会进行审核。"));
}

QCoro::Task<void> showReportTargetDialog(QWidget *context, ReportTargetDialog::Target target,
                                         std::shared_ptr<ReportFeedbackController> controller)
{
    controller->reset();
    QPointer<ReportTargetDialog> dialog = new ReportTargetDialog(std::move(target), controller, context);
    auto answering = openForResult(dialog);
    co_await std::move(answering);
}

ReportFeedbackButton::ReportFeedbackButton(QString islandId, std::shared_ptr<ReportFeedbackController> controller,
                                           QWidget *parent)
    : QPushButton(QStringLiteral("反馈"), parent), _islandId(std::move(islandId)), _controller(std::move(controller))
{
    setObjectName(QStringLiteral("reportFeedbackButton"));
    setFlat(true);
    connect(this, &QPushButton::clicked, this, [this] {
        _controller->reset();
        auto *dialog = new ReportFeedbackDialog(_islandId, _controller, window());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        _dialog = dialog;
        dialog->open();
    });
}
