#include "design/controls/vantrel_dialog.h"

#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/shell/cached_drop_shadow.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr double kCardRadius = 24;
constexpr int kCardPadding = 24;
constexpr int kSectionGap = 16;
constexpr int kActionGap = 8;
constexpr int kWindowMargin = 24; // around the card when there is no window to cover
constexpr QRgb kScrim = 0x52122638;
constexpr QRgb kPage = 0xFFF4F8FC;

const CachedDropShadow::Look &shadowLook()
{
    static const CachedDropShadow::Look look{QColor::fromRgba(0x38214D7A), QPointF(0, 16), 40, kCardRadius};
    return look;
}

// The card: the glass of the HUD's panels.
class Card final : public QWidget {
public:
    explicit Card(QWidget *parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        _glass.paint(painter, *this, VantrelHudSurfaceStyle::panel);
    }

private:
    VantrelHudGlass _glass;
};

} // namespace

VantrelDialog::VantrelDialog(Options options, QWidget *parent)
    : QDialog(parent, parent ? Qt::Dialog | Qt::FramelessWindowHint : Qt::Dialog), _options(std::move(options))
{
    setObjectName(_options.key);
    setWindowTitle(_options.title);
    setAttribute(Qt::WA_OpaquePaintEvent);
    _host = parent ? parent->window() : nullptr;
    const auto theme = VantrelTheme::of(parent ? parent : this);
    VantrelTheme::install(this, theme);

    _card = new Card(this);
    auto *column = new QVBoxLayout(_card);
    column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding - 4);
    column->setSpacing(kSectionGap);
    VantrelTextStyle titleStyle = VantrelText::tinted(theme->textTheme.titleLarge, T::slate, 600);
    _title = new VantrelText(_options.title, titleStyle, _card);
    _title->setObjectName(QStringLiteral("dialog-title"));
    _title->setVisible(!_options.title.isEmpty());
    column->addWidget(_title);
    _body = new QVBoxLayout();
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(12);
    column->addLayout(_body, 1);
    _actions = new QHBoxLayout();
    _actions->setContentsMargins(0, 4, 0, 0);
    _actions->setSpacing(kActionGap);
    _actions->addStretch(1);
    column->addLayout(_actions);
    _card->setFixedWidth(_options.width + 2 * kCardPadding);

    if (_host) {
        _host->installEventFilter(this);
    }
    _card->installEventFilter(this); // a body that grows (a failure line) re-centres the card
}

VantrelDialog::~VantrelDialog()
{
    if (_host) {
        _host->removeEventFilter(this);
    }
}

VantrelButton *VantrelDialog::addAction(VantrelButton::Options options)
{
    auto *button = new VantrelButton(std::move(options), _card);
    _actions->addWidget(button);
    return button;
}

void VantrelDialog::setTitle(const QString &title)
{
    _title->setText(title);
    _title->setVisible(!title.isEmpty());
    setWindowTitle(title);
}


void VantrelDialog::coverParentWindow()
{
    if (_host) {
        // The window, or a little more around its centre when it is smaller than the card.
        QRect area = _host->geometry();
        const int minWidth = std::min(_options.width + 2 * kCardPadding + 2 * kWindowMargin, 520);
        if (area.width() < minWidth) {
            area.adjust(-(minWidth - area.width()) / 2, 0, (minWidth - area.width() + 1) / 2, 0);
        }
        setGeometry(area);
        return;
    }
    const QSize card = _card->sizeHint().expandedTo(_card->minimumSizeHint());
    resize(card.width() + 2 * kWindowMargin, card.height() + 2 * kWindowMargin);
}

void VantrelDialog::placeCard()
{
    // As wide as asked, narrower in a narrow window.
    _card->setFixedWidth(std::max(0, std::min(_options.width + 2 * kCardPadding, width() - 2 * kWindowMargin)));
    const int cardHeight = _card->heightForWidth(_card->width()) > 0 ? _card->heightForWidth(_card->width())
                                                                      : _card->sizeHint().height();
    const int height = std::min(cardHeight, std::max(0, this->height() - 2 * kWindowMargin));
    _card->setGeometry((width() - _card->width()) / 2, (this->height() - height) / 2, _card->width(), height);
    if (_card->size() != _shadowFor) {
        _shadowFor = _card->size();
        _shadow = CachedDropShadow::render(_card->size(), shadowLook());
    }
    update();
}

void VantrelDialog::grabBackdrop()
{
    // grab() may send the host the resize events it has not had yet: not again from here.
    if (!_host || _grabbing || !_host->isVisible()) {
        return;
    }
    _grabbing = true;
    _backdrop = _host->grab();
    _grabbing = false;
}

void VantrelDialog::showEvent(QShowEvent *event)
{
    grabBackdrop();
    coverParentWindow();
    placeCard();
    QDialog::showEvent(event);
}

void VantrelDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placeCard();
}

bool VantrelDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _card && event->type() == QEvent::LayoutRequest && isVisible()) {
        placeCard();
    }
    if (watched == _host && isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        if (event->type() == QEvent::Resize) {
            grabBackdrop();
        }
        coverParentWindow();
    }
    return QDialog::eventFilter(watched, event);
}

void VantrelDialog::mousePressEvent(QMouseEvent *event)
{
    if (_options.dismissOnBackdrop && !_card->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void VantrelDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!_backdrop.isNull()) {
        painter.drawPixmap(rect(), _backdrop);
        painter.fillRect(rect(), argb(kScrim));
    } else {
        painter.fillRect(rect(), argb(kPage));
    }
    if (!_shadow.isNull()) {
        const int margin = CachedDropShadow::margin(shadowLook());
        painter.drawImage(_card->geometry().topLeft() - QPoint(margin, margin) + shadowLook().offset.toPoint(), _shadow);
    }
}

QCoro::Task<bool> vantrelConfirm(QPointer<QWidget> context, VantrelConfirmOptions options)
{
    if (!context) {
        co_return false;
    }
    auto *dialog = new VantrelDialog({.title = options.title, .key = options.key, .width = 360}, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    const auto theme = VantrelTheme::of(dialog);
    VantrelTextStyle messageStyle = VantrelText::tinted(theme->textTheme.bodyMedium, T::ink);
    auto *message = new VantrelText(options.message, messageStyle, dialog->card());
    message->setObjectName(QStringLiteral("dialog-message"));
    dialog->bodyLayout()->addWidget(message);
    auto *cancel = dialog->addAction({.text = options.cancelLabel, .kind = VantrelButton::Kind::secondary,
                                      .key = QStringLiteral("dialog-cancel")});
    auto *confirm = dialog->addAction({.text = options.confirmLabel,
                                       .kind = options.destructive ? VantrelButton::Kind::destructive
                                                                   : VantrelButton::Kind::primary,
                                       .key = QStringLiteral("dialog-confirm")});
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QAbstractButton::clicked, dialog, &QDialog::accept);
    auto answering = openForResult(dialog);
    confirm->setFocus(Qt::OtherFocusReason);
    const int result = co_await std::move(answering);
    co_return result == QDialog::Accepted;
}
