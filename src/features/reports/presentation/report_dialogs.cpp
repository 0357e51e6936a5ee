/*
 * Implements the feedback dialog, the content-report dialog and the ways to open them. Each dialog
 * hands its input to the shared controller and redraws itself in apply() whenever the controller
 * signals a change, so the controller's state decides what is enabled, busy or shown as an error.
 * The openers reset the controller before building a dialog, because the constructor already
 * renders the current state. After a successful submit the dialog closes itself and shows a
 * message bar.
 */
#include "features/reports/presentation/report_dialogs.h"

#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_section_heading.h"
#include "design/controls/vantrel_text_field.h"
#include "design/shell/vantrel_message_bar.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"
#include "features/reports/controllers/report_feedback_controller.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>


namespace {

namespace T = VantrelControlTokens;

constexpr int feedbackWidth = 420;
constexpr int targetWidth = 440;
// One limit, 1000, serves both dialogs' text fields.
constexpr int maximumLength = ReportFeedbackDialog::maximumLength;

// Gives the order of the rows in the report dialog. A category missing here couldn't be picked by
// the user.
const ReportCategory categories[] = {ReportCategory::safety, ReportCategory::harassment, ReportCategory::spam,
                                     ReportCategory::other};

} // namespace

// Builds the widgets first and connects to the controller last, because apply() dereferences the
// field, the label and both buttons.
ReportFeedbackDialog::ReportFeedbackDialog(QString islandId, std::shared_ptr<ReportFeedbackController> controller,
                                           QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("反馈"), .key = QStringLiteral("reportFeedbackDialog"), .width = feedbackWidth},
                    parent),
      _islandId(std::move(islandId)), _controller(std::move(controller))
{
    const auto theme = VantrelTheme::of(this);
    _text = new VantrelTextField({.label = QStringLiteral("内容"),
                                  .key = QStringLiteral("feedbackText"),
                                  .lines = 4,
                                  .maxLines = 6,
                                  .maximumLength = maximumLength,
                                  .counter = true},
                                 card());
    bodyLayout()->addWidget(_text);
    _submitted = new VantrelText(QStringLiteral("已提交"),
                                 VantrelText::tinted(theme->textTheme.bodySmall, theme->colorScheme.primary), card());
    _submitted->setObjectName(QStringLiteral("feedbackSubmitted"));
    bodyLayout()->addWidget(_submitted);

    _close = addAction({.text = QStringLiteral("关闭"), .key = QStringLiteral("feedbackClose")});
    _submit = addAction({.text = QStringLiteral("提交"), .kind = VantrelButton::Kind::primary, .icon = VantrelIcon::send,
                         .key = QStringLiteral("feedbackSubmit")});
    connect(_close, &QAbstractButton::clicked, this, &QDialog::reject);
    // The returned task is dropped, but QCoro tasks start at once and run on without their handle.
    // That is why submit() has to watch for the dialog's own destruction.
    connect(_submit, &QAbstractButton::clicked, this, [this] { (void)submit(); });

    // Having the dialog as receiver ends the connection when it is destroyed; the shared
    // controller may live longer.
    connect(_controller.get(), &ReportFeedbackController::changed, this, &ReportFeedbackDialog::apply);
    // The signal reports only later changes, so the current state has to be drawn once by hand.
    apply();
    _text->editor()->setFocus();
}

QPlainTextEdit *ReportFeedbackDialog::textField() const
{
    return _text->plainTextEdit();
}

QString ReportFeedbackDialog::error() const
{
    return _text->error();
}

// Derives every control from the state alone, so it can run repeatedly and in any order of states.
// While submitting, the field and both buttons are disabled and the submit button reads "提交中"; the
// other states enable them again.
void ReportFeedbackDialog::apply()
{
    const ReportFeedbackState &state = _controller->state();
    const bool submitting = state.status == ReportFeedbackStatus::submitting;
    _text->setEnabled(!submitting);
    _close->setEnabled(!submitting);
    _submit->setEnabled(!submitting);
    _submit->setBusy(submitting);
    _submit->setText(submitting ? QStringLiteral("提交中") : QStringLiteral("提交"));
    // The optional is tested along with the status because its message is read on the next line.
    const bool failed = state.status == ReportFeedbackStatus::failure && state.failure;
    // An empty string clears an error left from the previous attempt.
    _text->setError(failed ? state.failure->message() : QString());
    _submitted->setVisible(state.status == ReportFeedbackStatus::submitted);
}

QCoro::Task<void> ReportFeedbackDialog::submit()
{
    // Disabling the button stops only clicks; this check also covers direct calls to this public
    // method while a report is under way.
    if (_controller->state().status == ReportFeedbackStatus::submitting)
        co_return;
    QPointer<ReportFeedbackDialog> guard(this);
    // Keeps the controller alive through the await even if the dialog and its member are
    // destroyed.
    const auto controller = _controller;
    const bool ok = co_await controller->submitIslandFeedback(_islandId, _text->text());
    // The order matters: the guard must be tested before isVisible(), which touches the dialog. A
    // failed submit leaves the dialog open with the error already drawn by apply(), and a dialog
    // hidden in the meantime gets neither message bar nor accept().
    if (!ok || !guard || !isVisible())
        co_return;
    VantrelMessageBar::show(parentWidget() ? parentWidget() : this, QStringLiteral("反馈已提交"));
    accept();
}

// The base class is initialised before the members, so target.label is read before target is moved
// into _target; a label of "这条消息" gives the title "举报这条消息". The theme is looked up through the
// parent because this object isn't built yet at that point.
ReportTargetDialog::ReportTargetDialog(Target target, std::shared_ptr<ReportFeedbackController> controller,
                                       QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("举报") + target.label,
                     .key = QStringLiteral("reportTargetDialog"),
                     .width = targetWidth,
                     .scrolls = true,
                     .icon = VantrelIcon::shield,
                     .iconColour = VantrelTheme::of(parent)->colorScheme.error},
                    parent),
      _target(std::move(target)), _controller(std::move(controller))
{
    const auto theme = VantrelTheme::of(this);
    auto *note = new VantrelText(
        QStringLiteral("请选择问题类型并简要说明。Vantrel 不会自动把消息正文、链接或文件名复制进举报记录。"),
        VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), card());
    note->setObjectName(QStringLiteral("reportNote"));
    bodyLayout()->addWidget(note);
    auto *heading = new VantrelSectionHeading({.title = QStringLiteral("问题类型")}, card());
    auto *headingRow = new QHBoxLayout();
    headingRow->setSpacing(6);
    headingRow->addWidget(new VantrelIconLabel(VantrelIcon::flag, T::slate, 18, card()), 0, Qt::AlignVCenter);
    // The stretch of 1 gives the heading all the width left beside the icon.
    headingRow->addWidget(heading, 1);
    bodyLayout()->addLayout(headingRow);
    auto *list = new QVBoxLayout();
    list->setSpacing(4);
    for (const ReportCategory category : categories) {
        // The row key ends in the wire name, for example "report-category-SPAM", so it doesn't
        // change with the visible label.
        auto *row = new VantrelListRow({.title = reportCategoryLabel(category),
                                        .key = QStringLiteral("report-category-") + toWire(category),
                                        .clickable = true},
                                       card());
        // Each row gets its own tick here; chooseCategory() only shows or hides it, so it must
        // exist before the first choice.
        row->setTrailing(new VantrelIconLabel(VantrelIcon::checkCircle, T::accent, 20));
        // The category is captured by value because the loop variable is gone by the time of a
        // click.
        connect(row, &VantrelListRow::clicked, this, [this, category] { chooseCategory(category); });
        _categories.emplace_back(category, row);
        list->addWidget(row);
    }
    bodyLayout()->addLayout(list);
    _reason = new VantrelTextField({.label = QStringLiteral("说明"),
                                    .placeholder = QStringLiteral("请描述需要审核的问题"),
                                    .key = QStringLiteral("report-target-reason"),
                                    .lines = 3,
                                    .maxLines = 6,
                                    .maximumLength = maximumLength,
                                    .counter = true},
                                   card());
    bodyLayout()->addWidget(_reason);

    _cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("report-target-cancel")});
    _submit = addAction({.text = QStringLiteral("提交举报"), .kind = VantrelButton::Kind::primary, .icon = VantrelIcon::flag,
                         .key = QStringLiteral("report-target-submit")});
    connect(_cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(_submit, &QAbstractButton::clicked, this, [this] { (void)submit(); });

    connect(_controller.get(), &ReportFeedbackController::changed, this, &ReportTargetDialog::apply);
    // _category already starts as safety, but this call is what hides the ticks of the other rows.
    // It has to follow the loop that fills _categories.
    chooseCategory(ReportCategory::safety);
    apply();
    _reason->editor()->setFocus();
}

// Walks all rows so that exactly one stays marked: choosing spam shows the third row's tick and
// hides the other three. Choosing the current category again changes nothing.
void ReportTargetDialog::chooseCategory(ReportCategory category)
{
    _category = category;
    for (const auto &[each, row] : _categories) {
        row->trailing()->setVisible(each == category);
        // The tick is only visual, so the selection is also given as text for assistive
        // technology.
        row->setAccessibleDescription(each == category ? QStringLiteral("已选中") : QString());
    }
}

QPlainTextEdit *ReportTargetDialog::reasonField() const
{
    return _reason->plainTextEdit();
}

QString ReportTargetDialog::error() const
{
    return _reason->error();
}

// Redraws the dialog from the controller's state, as in the feedback dialog, but without a label
// for the submitted state.
void ReportTargetDialog::apply()
{
    const ReportFeedbackState &state = _controller->state();
    const bool submitting = state.status == ReportFeedbackStatus::submitting;
    _reason->setEnabled(!submitting);
    // The rows are locked too, so the selection on screen stays the one that was sent.
    for (const auto &[category, row] : _categories)
        row->setEnabled(!submitting);
    _cancel->setEnabled(!submitting);
    _submit->setEnabled(!submitting);
    _submit->setBusy(submitting);
    _submit->setText(submitting ? QStringLiteral("提交中") : QStringLiteral("提交举报"));
    // Validation failures and service failures arrive the same way and both appear under the
    // reason field, including the one for a blank target id.
    const bool failed = state.status == ReportFeedbackStatus::failure && state.failure;
    _reason->setError(failed ? state.failure->message() : QString());
}

// Sends the chosen category, the reason and the target, and closes the dialog only on success. The
// values are passed by value, so the running request doesn't depend on the dialog's members.
QCoro::Task<void> ReportTargetDialog::submit()
{
    if (_controller->state().status == ReportFeedbackStatus::submitting)
        co_return;
    QPointer<ReportTargetDialog> guard(this);
    const auto controller = _controller;
    const bool ok = co_await controller->submitTargetReport(_category, _target.islandId, _reason->text(), _target.id,
                                                            _target.type);
    // As in the feedback dialog, the guard comes before isVisible() because the dialog may have
    // been destroyed during the await.
    if (!ok || !guard || !isVisible())
        co_return;
    // The parent is read before the dialog closes, and the message bar is shown on it afterwards
    // when there is one.
    QWidget *context = parentWidget();
    accept();
    VantrelMessageBar::show(context ? context : this, QStringLiteral("举报已提交，我们会进行审核。"));
}

QCoro::Task<void> showReportTargetDialog(QWidget *context, ReportTargetDialog::Target target,
                                         std::shared_ptr<ReportFeedbackController> controller)
{
    // Must precede the constructor, which draws the current state; otherwise a failure from an
    // earlier report would appear in the new dialog.
    controller->reset();
    QPointer<ReportTargetDialog> dialog = new ReportTargetDialog(std::move(target), controller, context);
    auto answering = openForResult(dialog);
    // Suspends until the dialog has its answer. The result is dropped, since the dialog handles
    // submission and messages itself.
    co_await std::move(answering);
}

// The island id is fixed when the button is built, and every dialog it opens reports about that
// island.
ReportFeedbackButton::ReportFeedbackButton(QString islandId, std::shared_ptr<ReportFeedbackController> controller,
                                           QWidget *parent)
    : QPushButton(QStringLiteral("反馈"), parent), _islandId(std::move(islandId)), _controller(std::move(controller))
{
    setObjectName(QStringLiteral("reportFeedbackButton"));
    setFlat(true);
    connect(this, &QPushButton::clicked, this, [this] {
        // Clears the last outcome first; a leftover submitted state would make the new dialog show
        // "已提交" at once.
        _controller->reset();
        // The top-level window is the parent, so the success message appears there and not on this
        // small button.
        auto *dialog = new ReportFeedbackDialog(_islandId, _controller, window());
        // Each click makes a new dialog that Qt deletes on closing. _dialog is a QPointer and
        // turns null then, so dialog() doesn't return a dangling pointer.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        _dialog = dialog;
        // open() makes the dialog window-modal and returns at once, unlike exec(), which would run
        // a nested event loop.
        dialog->open();
    });
}
