/*
 * Runs the create-own-island form. create() hands the field texts to the controller and waits,
 * while sync() redraws the inputs, the busy button and the failure line whenever the controller
 * reports a change. Whether a creation runs is read from the controller's status and not kept
 * here, so isCreating(), reject() and sync() agree. On success the new id is stored before
 * accept(), because showCreateOwnIslandDialog reads it from the dialog when the result is
 * accepted.
 */
#include "features/island_home/presentation/create_own_island_dialog.h"

#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_text_field.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/island_home/domain/own_island_failure_message.h"
#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int contentWidth = 420;
const QString createLabel = QStringLiteral("创建并设为常驻岛");

} // namespace

CreateOwnIslandDialog::CreateOwnIslandDialog(std::shared_ptr<PostShareOwnIslandPromptController> controller,
                                             QWidget *parent)
    : VantrelDialog({.title = QStringLiteral("创建我的岛"), .key = QStringLiteral("create-own-island-dialog"),
                     .width = contentWidth},
                    parent),
      _controller(std::move(controller))
{
    setModal(true);
    const auto theme = VantrelTheme::of(this);
    VantrelTextStyle explanationStyle = VantrelText::tinted(theme->textTheme.bodyMedium, T::ink);
    bodyLayout()->addWidget(
        new VantrelText(QStringLiteral("创建后会成为你的常驻岛，朋友的岛仍会保留在列表中。"), explanationStyle, card()));
    _name = new VantrelTextField({.label = QStringLiteral("岛名"),
                                  .placeholder = QStringLiteral("给你的岛起个名字"),
                                  .icon = VantrelIcon::landscape,
                                  .key = QStringLiteral("create-own-island-name")},
                                 card());
    _name->lineEdit()->setAccessibleName(QStringLiteral("岛名"));
    bodyLayout()->addWidget(_name);
    _description = new VantrelTextField({.label = QStringLiteral("说明（可选）"),
                                         .icon = VantrelIcon::notes,
                                         .key = QStringLiteral("create-own-island-description"),
                                         .lines = 2},
                                        card());
    // This two-line field is edited through plainTextEdit(), the one-line name through lineEdit();
    // the two accessors are not interchangeable here.
    _description->plainTextEdit()->setAccessibleName(QStringLiteral("说明（可选）"));
    bodyLayout()->addWidget(_description);
    VantrelTextStyle failureStyle = VantrelText::tinted(theme->textTheme.bodyMedium, theme->colorScheme.error);
    _failure = new VantrelText(QString(), failureStyle, card());
    _failure->setObjectName(QStringLiteral("create-own-island-failure"));
    // Starts hidden; sync() alone decides when the line shows.
    _failure->setVisible(false);
    bodyLayout()->addWidget(_failure);

    _cancel = addAction({.text = QStringLiteral("取消"), .key = QStringLiteral("create-own-island-cancel")});
    _create = addAction({.text = createLabel, .kind = VantrelButton::Kind::primary,
                         .key = QStringLiteral("create-own-island-submit")});
    // Enter in the name moves on to the description, so no button is the default.
    connect(_cancel, &QAbstractButton::clicked, this, &CreateOwnIslandDialog::reject);
    // The task is dropped on purpose: the coroutine runs on without it and reports through the
    // dialog itself.
    connect(_create, &QAbstractButton::clicked, this, [this] { (void)create(); });

    // With the dialog as receiver, Qt drops the connection when the dialog is destroyed, even if
    // the shared controller lives on.
    connect(_controller.get(), &PostShareOwnIslandPromptController::changed, this, &CreateOwnIslandDialog::sync);
    // The controller may already be creating or hold a failure when the dialog is built, so its
    // present state is drawn without waiting for a change.
    sync();
    _name->lineEdit()->setFocus(Qt::OtherFocusReason);
}

QLineEdit *CreateOwnIslandDialog::nameField() const
{
    return _name->lineEdit();
}

QPlainTextEdit *CreateOwnIslandDialog::descriptionField() const
{
    return _description->plainTextEdit();
}

CreateOwnIslandDialog::~CreateOwnIslandDialog() = default;

bool CreateOwnIslandDialog::isCreating() const
{
    return _controller->state().status == PostShareOwnIslandPromptStatus::creating;
}

std::optional<QString> CreateOwnIslandDialog::failureMessage() const
{
    // isVisibleTo(this) asks whether the line would show if the dialog did, so a failure is
    // reported even before the dialog itself is on screen; plain isVisible() would say no.
    return _failure->isVisibleTo(this) ? std::optional<QString>(_failure->text()) : std::nullopt;
}

void CreateOwnIslandDialog::sync()
{
    const PostShareOwnIslandPromptState &state = _controller->state();
    const bool creating = state.status == PostShareOwnIslandPromptStatus::creating;
    // The list type is spelled out because the four pointers have different types, which a bare
    // braced list could not deduce.
    for (QWidget *input : std::initializer_list<QWidget *>{_name, _description, _cancel, _create})
        input->setEnabled(!creating);
    // While creating an 18 × 18 spinner stands in for the label.
    _create->setBusy(creating);
    // Without a failure the old text stays in the label and is merely hidden below, so
    // failureMessage() must go by visibility and not by the text.
    if (state.failure) {
        const QString message = postShareOwnIslandFailureMessage(*state.failure);
        _failure->setText(message);
        _failure->setAccessibleName(message);
    }
    _failure->setVisible(state.failure.has_value());
}

void CreateOwnIslandDialog::keyPressEvent(QKeyEvent *event)
{
    // The name's keyboard action is "next": Enter there moves on to the description.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && nameField()->hasFocus()) {
        descriptionField()->setFocus(Qt::TabFocusReason);
        event->accept();
        return;
    }
    VantrelDialog::keyPressEvent(event);
}

// Guards every way of closing that goes through reject(), the cancel button included.
void CreateOwnIslandDialog::reject()
{
    // The running creation is the user's; the dialog reports its outcome.
    if (isCreating())
        return;
    VantrelDialog::reject();
}

QCoro::Task<void> CreateOwnIslandDialog::create()
{
    if (isCreating())
        co_return;
    // The dialog can be destroyed during the wait, so no member may be touched afterwards until
    // `guard` is checked. The local shared pointer keeps the controller alive for the call even if
    // the dialog's own reference goes.
    QPointer<CreateOwnIslandDialog> guard(this);
    const std::shared_ptr<PostShareOwnIslandPromptController> controller = _controller;
    auto islandId = co_await controller->createOwnIsland(_description->text(), _name->text());
    if (!guard)
        co_return;
    if (islandId) {
        // Stored first: accept() ends the dialog with a result whose reader expects the id to be
        // there.
        _createdIslandId = islandId;
        accept();
        co_return;
    }
    // The fields must be enabled again before the focus call, since Qt ignores setFocus() on a
    // disabled widget.
    sync();
    nameField()->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<QString>> showCreateOwnIslandDialog(
    QPointer<QWidget> context, std::shared_ptr<PostShareOwnIslandPromptController> controller)
{
    if (!context || !controller)
        co_return std::nullopt;
    // As a child of the context's window, the dialog is destroyed with that window at the latest.
    auto *dialog = new CreateOwnIslandDialog(std::move(controller), context->window());
    // Replaces the application-wide modality set in the constructor, so only the parent window and
    // its ancestors are blocked. It must come before the dialog is shown, as Qt does not apply a
    // change to a visible window.
    dialog->setWindowModality(Qt::WindowModal);
    // Accepted with the new island, else (cancelled, or gone unanswered) none.
    auto answering = openForAnswer(dialog, [dialog](int code) {
        return code == QDialog::Accepted ? dialog->createdIslandId() : std::nullopt;
    }, std::optional<QString>());
    auto islandId = co_await std::move(answering);
    co_return islandId;
}
