#include "features/island_home/presentation/create_own_island_dialog.h"

#include "base/async/shared_future.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"
#include "features/island_home/domain/own_island_failure_message.h"
#include "features/island_sharing/controllers/post_share_own_island_prompt_controller.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int contentWidth = 420;
constexpr int spinnerSize = 18;
const QString createLabel = QStringLiteral("创建并设为常驻岛");

// An indeterminate ring that turns while it is shown.
class BusySpinner final : public QWidget {
public:
    explicit BusySpinner(QWidget *parent) : QWidget(parent), _turn(new QVariantAnimation(this))
    {
        setObjectName(QStringLiteral("create-own-island-spinner"));
        setFixedSize(spinnerSize, spinnerSize);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _turn->setStartValue(0);
        _turn->setEndValue(360);
        _turn->setDuration(1000);
        _turn->setLoopCount(-1);
        connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &angle) {
            _angle = angle.toInt();
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override
    {
        if (VantrelMotion::duration(this) > 0)
            _turn->start();
    }
    void hideEvent(QHideEvent *) override { _turn->stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::ButtonText), 2.0);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.drawArc(box, -_angle * 16, 270 * 16);
    }

private:
    QVariantAnimation *_turn;
    int _angle = 0;
};

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

CreateOwnIslandDialog::CreateOwnIslandDialog(std::shared_ptr<PostShareOwnIslandPromptController> controller,
                                             QWidget *parent)
    : QDialog(parent), _controller(std::move(controller))
{
    setObjectName(QStringLiteral("create-own-island-dialog"));
    setWindowTitle(QStringLiteral("创建我的岛"));
    setModal(true);
    const auto theme = VantrelTheme::of(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("创建我的岛"), this);
    title->setObjectName(QStringLiteral("create-own-island-title"));
    title->setFont(theme->font(theme->textTheme.headlineSmall));
    layout->addWidget(title);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll);
    content->setFixedWidth(contentWidth);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(12);
    auto *explanation =
        wrappedLabel(QStringLiteral("创建后会成为你的常驻岛，朋友的岛仍会保留在列表中。"), content);
    explanation->setFont(theme->font(theme->textTheme.bodyMedium));
    form->addWidget(explanation);

    auto *nameLabel = new QLabel(QStringLiteral("岛名"), content);
    form->addWidget(nameLabel);
    _name = new QLineEdit(content);
    _name->setObjectName(QStringLiteral("create-own-island-name"));
    _name->setAccessibleName(QStringLiteral("岛名"));
    _name->addAction(VantrelIcons::icon(VantrelIcon::park, palette().color(QPalette::Text), 20),
                     QLineEdit::LeadingPosition);
    nameLabel->setBuddy(_name);
    form->addWidget(_name);

    auto *descriptionLabel = new QLabel(QStringLiteral("说明（可选）"), content);
    form->addWidget(descriptionLabel);
    _description = new QPlainTextEdit(content);
    _description->setObjectName(QStringLiteral("create-own-island-description"));
    _description->setAccessibleName(QStringLiteral("说明（可选）"));
    _description->setTabChangesFocus(true);
    const int line = _description->fontMetrics().lineSpacing();
    _description->setFixedHeight(line * 2 + 16); // up to two lines in view
    descriptionLabel->setBuddy(_description);
    form->addWidget(_description);

    _failure = wrappedLabel(QString(), content);
    _failure->setObjectName(QStringLiteral("create-own-island-failure"));
    QPalette failurePalette = _failure->palette();
    failurePalette.setColor(QPalette::WindowText, QColor::fromRgba(theme->colorScheme.error));
    _failure->setPalette(failurePalette);
    _failure->setVisible(false);
    form->addWidget(_failure);
    form->addStretch(1);
    scroll->setWidget(content);
    scroll->setMinimumWidth(contentWidth);
    layout->addWidget(scroll, 1);

    auto *buttons = new QDialogButtonBox(this);
    _cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    _cancel->setObjectName(QStringLiteral("create-own-island-cancel"));
    _create = buttons->addButton(createLabel, QDialogButtonBox::AcceptRole);
    _create->setObjectName(QStringLiteral("create-own-island-submit"));
    // Enter in the name moves on to the description, so no button is the default.
    for (QPushButton *button : {_cancel, _create}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    _create->setMinimumWidth(_create->sizeHint().width());
    _spinner = new BusySpinner(_create);
    _spinner->hide();
    connect(_cancel, &QPushButton::clicked, this, &CreateOwnIslandDialog::reject);
    connect(_create, &QPushButton::clicked, this, [this] { (void)create(); });
    connect(_name, &QLineEdit::returnPressed, this, [this] { _description->setFocus(Qt::TabFocusReason); });
    layout->addWidget(buttons);

    connect(_controller.get(), &PostShareOwnIslandPromptController::changed, this, &CreateOwnIslandDialog::sync);
    sync();
    _name->setFocus(Qt::OtherFocusReason);
}

CreateOwnIslandDialog::~CreateOwnIslandDialog() = default;

bool CreateOwnIslandDialog::isCreating() const
{
    return _controller->state().status == PostShareOwnIslandPromptStatus::creating;
}

std::optional<QString> CreateOwnIslandDialog::failureMessage() const
{
    return _failure->isVisibleTo(this) ? std::optional<QString>(_failure->text()) : std::nullopt;
}

void CreateOwnIslandDialog::sync()
{
    const PostShareOwnIslandPromptState &state = _controller->state();
    const bool creating = state.status == PostShareOwnIslandPromptStatus::creating;
    for (QWidget *input : std::initializer_list<QWidget *>{_name, _description, _cancel, _create})
        input->setEnabled(!creating);
    _create->setText(creating ? QString() : createLabel);
    _create->setAccessibleName(createLabel);
    _spinner->move((_create->width() - spinnerSize) / 2, (_create->height() - spinnerSize) / 2);
    _spinner->setVisible(creating);
    if (state.failure) {
        const QString message = postShareOwnIslandFailureMessage(*state.failure);
        _failure->setText(message);
        _failure->setAccessibleName(message);
    }
    _failure->setVisible(state.failure.has_value());
}

void CreateOwnIslandDialog::reject()
{
    // The running creation is the user's; the dialog reports its outcome.
    if (isCreating())
        return;
    QDialog::reject();
}

QCoro::Task<void> CreateOwnIslandDialog::create()
{
    if (isCreating())
        co_return;
    QPointer<CreateOwnIslandDialog> guard(this);
    const std::shared_ptr<PostShareOwnIslandPromptController> controller = _controller;
    auto islandId = co_await controller->createOwnIsland(_description->toPlainText(), _name->text());
    if (!guard)
        co_return;
    if (islandId) {
        _createdIslandId = islandId;
        accept();
        co_return;
    }
    sync();
    _name->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<QString>> showCreateOwnIslandDialog(
    QPointer<QWidget> context, std::shared_ptr<PostShareOwnIslandPromptController> controller)
{
    if (!context || !controller)
        co_return std::nullopt;
    auto *dialog = new CreateOwnIslandDialog(std::move(controller), context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    const VantrelAnimationSpec open = VantrelMotion::menuAnimationStyle(context).open;
    if (open.durationMs > 0) {
        dialog->setWindowOpacity(0.0);
        auto *fade = new QPropertyAnimation(dialog, "windowOpacity", dialog);
        fade->setDuration(open.durationMs);
        fade->setEasingCurve(open.curve);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
    async::SharedPromise<std::optional<QString>> closed;
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [dialog, closed]() mutable { closed.resolve(dialog->createdIslandId()); });
    QObject::connect(dialog, &QObject::destroyed, [closed]() mutable { closed.resolve(std::nullopt); });
    dialog->open();
    const auto future = closed.future();
    auto islandId = co_await future;
    co_return islandId;
}
