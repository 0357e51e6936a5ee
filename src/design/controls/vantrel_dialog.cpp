/*
 * Shows content on a card, a bottom sheet or a bare picture, over a dimmed snapshot of the
 * parent's window. The constructor builds the widget tree and listens to that window and to the
 * card. Showing then grabs the snapshot, takes the window's geometry and places the card, in that
 * order, because placement reads the dialog's own size. Later resizes, moves and layout requests
 * come back to the same placement code, where two flags stop nested runs. Painting uses the stored
 * snapshot and shadow, and the card draws its own glass on top. The confirm coroutine at the end
 * is a small client of the class.
 */
#include "design/controls/vantrel_dialog.h"

#include "design/controls/dialog_answer.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_scroll_area.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/shell/cached_drop_shadow.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icon_label.h"
#include "design/widgets/vantrel_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

namespace T = VantrelControlTokens;

constexpr double kCardRadius = 24;
constexpr int kCardPadding = 24;
constexpr int kSectionGap = 16;
constexpr int kActionGap = 8;
constexpr int kWindowMargin = 24; // around the card when there is no window to cover
constexpr int kCornerInset = 24;  // of the picture frame's icon actions from the window's corner
constexpr QRgb kScrim = 0x52122638;
constexpr QRgb kPictureVeil = 0xE1060C12;
constexpr QRgb kPage = 0xFFF4F8FC;

// One look shared by placeCard, which renders the shadow, and paintEvent, which positions it; both
// must use the same blur and offset or the shadow would sit askew under the card.
const CachedDropShadow::Look &shadowLook()
{
    static const CachedDropShadow::Look look{QColor::fromRgba(0x38214D7A), QPointF(0, 16), 40, kCardRadius};
    return look;
}

// The card: the glass of the HUD's panels; nothing in the picture frame.
class Card final : public QWidget {
public:
    Card(bool glass, QWidget *parent) : QWidget(parent), _drawsGlass(glass) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_drawsGlass) {
            return;
        }
        QPainter painter(this);
        _glass.paint(painter, *this, VantrelHudSurfaceStyle::panel);
    }

private:
    bool _drawsGlass;
    VantrelHudGlass _glass;
};

} // namespace

VantrelDialog::VantrelDialog(Options options, QWidget *parent)
    : QDialog(parent, parent ? Qt::Dialog | Qt::FramelessWindowHint : Qt::Dialog), _options(std::move(options))
{
    setObjectName(_options.key);
    setWindowTitle(_options.title);
    // Qt no longer clears the background before a paint, so paintEvent has to cover the whole
    // rectangle itself; both of its branches do.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _host = parent ? parent->window() : nullptr;
    const auto theme = VantrelTheme::of(parent ? parent : this);
    VantrelTheme::install(this, theme);
    const bool picture = _options.frame == Frame::picture;
    if (picture) {
        setAccessibleName(_options.title);
    }

    _card = new Card(!picture, this);
    _column = new QVBoxLayout(_card);
    _column->setSpacing(kSectionGap);
    _header = new QHBoxLayout();
    _header->setContentsMargins(0, 0, 0, 0);
    _header->setSpacing(kActionGap);
    VantrelTextStyle titleStyle = VantrelText::tinted(theme->textTheme.titleLarge, T::slate, 600);
    if (_options.icon && !picture) {
        auto *mark = new VantrelIconLabel(*_options.icon, _options.iconColour, 24, _card);
        mark->setObjectName(QStringLiteral("dialog-icon"));
        _header->addWidget(mark, 0, Qt::AlignVCenter);
    }
    _title = new VantrelText(_options.title, titleStyle, _card);
    _title->setObjectName(QStringLiteral("dialog-title"));
    // The picture frame never shows the title label, which is why the accessible name was set
    // above. An empty title is hidden too, so it takes no room in the header.
    _title->setVisible(!picture && !_options.title.isEmpty());
    _header->addWidget(_title, 1);
    _column->addLayout(_header);
    _body = new QVBoxLayout();
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(12);
    if (_options.scrolls) {
        _scroll = new VantrelScrollArea(_card);
        _scroll->setObjectName(QStringLiteral("dialog-body-scroll"));
        _scrollContent = new QWidget();
        _scrollContent->setLayout(_body);
        _scroll->setContent(_scrollContent);
        _column->addWidget(_scroll, 1);
        _scrollContent->installEventFilter(this); // the content's growth re-fits the scroll
    } else {
        _column->addLayout(_body, 1);
    }
    _actions = new QHBoxLayout();
    _actions->setContentsMargins(0, 4, 0, 0);
    _actions->setSpacing(kActionGap);
    // The stretch comes before any button, so actions added later gather at the right end in the
    // order they were added.
    _actions->addStretch(1);
    _column->addLayout(_actions);
    if (picture) {
        // The body alone, edge to edge: the actions float in the corner.
        _column->setContentsMargins(0, 0, 0, 0);
        _column->setSpacing(0);
        _actions->setContentsMargins(0, 0, 0, 0);
        // Exists in the picture frame only, and a non-null _corner is what addAction and
        // addIconAction test to choose where a button goes. It belongs to the dialog, not to the
        // card's layout, so placeCorner has to position it by hand.
        _corner = new QWidget(this);
        _corner->setObjectName(QStringLiteral("dialog-corner-actions"));
        auto *row = new QHBoxLayout(_corner);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
    } else {
        _column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding - 4);
        _card->setFixedWidth(_options.width + 2 * kCardPadding);
    }

    if (_host) {
        _host->installEventFilter(this);
    }
    _card->installEventFilter(this); // a body that grows (a failure line) re-centres the card
}

VantrelDialog::~VantrelDialog()
{
    // _host is a QPointer and reads null once the window is gone, so a dialog that outlives its
    // window skips this.
    if (_host) {
        _host->removeEventFilter(this);
    }
}

VantrelButton *VantrelDialog::addAction(VantrelButton::Options options)
{
    if (_corner) {
        auto *button = new VantrelButton(std::move(options), _corner);
        _corner->layout()->addWidget(button);
        // The corner row is anchored at its right edge, so each new button widens it and it must
        // be measured and moved again.
        placeCorner();
        return button;
    }
    auto *button = new VantrelButton(std::move(options), _card);
    _actions->addWidget(button);
    return button;
}

VantrelIconButton *VantrelDialog::addIconAction(VantrelIconButton::Options options)
{
    if (_corner) {
        // Replaces whatever tone the caller asked for, as the icon now stands on a picture.
        options.tone = VantrelIconButton::Tone::overPicture;
        auto *button = new VantrelIconButton(std::move(options), _corner);
        _corner->layout()->addWidget(button);
        placeCorner();
        return button;
    }
    auto *button = new VantrelIconButton(std::move(options), _card);
    _header->addWidget(button, 0, Qt::AlignTop);
    return button;
}

void VantrelDialog::setTitle(const QString &title)
{
    _title->setText(title);
    _title->setVisible(_options.frame != Frame::picture && !title.isEmpty());
    setWindowTitle(title);
}

bool VantrelDialog::isSheet() const
{
    // The answer depends on the dialog's current width, so it can change with a resize and is
    // meaningful only after coverParentWindow has run. With sheetBelowWidth 600, a width of 599
    // gives a sheet and 600 a centred card.
    if (_options.frame == Frame::picture) {
        return false;
    }
    return _options.sheet || (_options.sheetBelowWidth > 0 && width() < _options.sheetBelowWidth);
}

void VantrelDialog::coverParentWindow()
{
    if (_host) {
        // The window, or a little more around its centre when it is smaller than the card (a
        // sheet and a picture take the window as it is).
        QRect area = _host->geometry();
        const bool fitsAnyWindow = _options.frame == Frame::picture || _options.sheet || _options.sheetBelowWidth > 0;
        // The card plus its margins, but at most 520: a content width of 360 needs 360 + 48 + 48 =
        // 456. A wider card gets no more than 520 here and is narrowed by placeCard instead.
        const int minWidth = std::min(_options.width + 2 * kCardPadding + 2 * kWindowMargin, 520);
        if (!fitsAnyWindow && area.width() < minWidth) {
            // Widens equally on both sides; the + 1 gives an odd pixel to the right. For a window
            // of 401 and a minimum of 456, the 55 missing pixels split into 27 and 28.
            area.adjust(-(minWidth - area.width()) / 2, 0, (minWidth - area.width() + 1) / 2, 0);
        }
        setGeometry(area);
        return;
    }
    if (_options.frame == Frame::picture) {
        resize(_options.width, _options.width * 3 / 4);
        return;
    }
    const int cardWidth = _options.width + 2 * kCardPadding;
    if (_scroll) {
        // The body must have its full height before the card is measured below. The huge room
        // means nothing is trimmed here, apart from what maximumBodyHeight caps.
        fitScrollingBody(cardWidth, QWIDGETSIZE_MAX);
    }
    resize(cardWidth + 2 * kWindowMargin, cardHeightAt(cardWidth) + 2 * kWindowMargin);
}

int VantrelDialog::cardHeightAt(int width) const
{
    // Wrapped text makes the height depend on the width. A layout without such content reports no
    // height for a width (-1), and the size hint stands in.
    const int forWidth = _card->heightForWidth(width);
    return forWidth > 0 ? forWidth : _card->sizeHint().height();
}

// The scrolling body as tall as its content, or what is left of `room` for the card once the
// title and the actions have theirs.
void VantrelDialog::fitScrollingBody(int cardWidth, int room)
{
    const QMargins padding = _column->contentsMargins();
    const int bodyWidth = std::max(0, cardWidth - padding.left() - padding.right());
    int wanted = _scroll->contentHeightFor(bodyWidth);
    if (_options.maximumBodyHeight > 0) {
        wanted = std::min(wanted, _options.maximumBodyHeight);
    }
    // Set untrimmed first, so that the card can be measured with the body at its wanted height;
    // the surplus over the room is then taken from the body alone. A wanted 700 in a card of 860
    // with room for 752 leaves 700 - 108 = 592. The body keeps at least 48, and placeCard still
    // clamps the card itself. Callers must have checked _scroll.
    _scroll->setFixedHeight(std::max(0, wanted));
    const int excess = cardHeightAt(cardWidth) - room;
    if (excess > 0) {
        _scroll->setFixedHeight(std::max(48, wanted - excess));
    }
}

void VantrelDialog::placeCard()
{
    // The work below changes margins, widths and heights that the event filter watches, so a call
    // arriving in the middle of it is dropped. Every way out past this point has to reset
    // _placing, or the card would never be placed again.
    if (_placing) {
        return;
    }
    _placing = true;
    if (_options.frame == Frame::picture) {
        _card->setGeometry(rect());
        placeCorner();
        _placing = false;
        update();
        return;
    }
    const bool sheet = isSheet();
    // A sheet's bottom corners stand below the window's edge, so only its top ones show rounded.
    const int hidden = sheet ? int(kCardRadius) : 0;
    // The bottom padding grows by the hidden strip, from 20 to 44 for a sheet, which keeps the
    // actions above the window's edge.
    _column->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding - 4 + hidden);
    // As wide as asked, narrower in a narrow window; the sheet of a narrow window takes its
    // whole width, a sheet of every window is as wide as asked.
    const int asked = _options.width + 2 * kCardPadding;
    // In a window 500 wide, a centred card asking for 468 gets 500 - 48 = 452, which keeps its
    // side margins.
    const int cardWidth = sheet ? (_options.sheet ? std::min(asked, width()) : width())
                                : std::max(0, std::min(asked, width() - 2 * kWindowMargin));
    _card->setFixedWidth(cardWidth);
    // In a window 800 high a centred card may take 752. A sheet keeps a margin at the top only and
    // regains its hidden 24, so it may take 800.
    const int room = std::max(0, this->height() - (sheet ? kWindowMargin : 2 * kWindowMargin)) + hidden;
    if (_scroll) {
        fitScrollingBody(cardWidth, _host || sheet ? room : QWIDGETSIZE_MAX);
    }
    int height = std::min(cardHeightAt(cardWidth), room);
    if (sheet && _options.sheetHeight > 0) {
        // The share counts what is visible, so the hidden strip is added on top. At 0.6 of an 800
        // window the sheet is 480 + 24 = 504 high with its top at 320, leaving exactly 480 in
        // view.
        height = std::min(room, int(std::lround(this->height() * _options.sheetHeight)) + hidden);
    }
    const int top = sheet ? this->height() - height + hidden : (this->height() - height) / 2;
    _card->setGeometry((width() - cardWidth) / 2, top, cardWidth, height);
    // The shadow depends on the card's size alone, so a card that merely moves keeps the rendered
    // image.
    if (_card->size() != _shadowFor) {
        _shadowFor = _card->size();
        _shadow = CachedDropShadow::render(_card->size(), shadowLook());
    }
    _placing = false;
    update();
}

void VantrelDialog::placeCorner()
{
    if (!_corner) {
        return;
    }
    // The row is sized to its buttons first, since its left edge is counted back from its width;
    // raising it keeps it above the card, which fills the whole dialog here.
    _corner->adjustSize();
    _corner->move(width() - kCornerInset - _corner->width(), kCornerInset);
    _corner->raise();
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
    // Called outright because a dialog shown again at the same size gets no resize event to do it.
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
    // Layout requests are how a grown body makes itself known: from the card directly, or from the
    // scrolled content, whose growth the scroll area would otherwise absorb.
    if ((watched == _card || watched == _scrollContent) && event->type() == QEvent::LayoutRequest && isVisible()) {
        placeCard();
    }
    if (watched == _host && isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // A moved window looks the same, so only a resize needs a new snapshot. The events are
        // passed on to the base class, not consumed.
        if (event->type() == QEvent::Resize) {
            grabBackdrop();
        }
        coverParentWindow();
    }
    return QDialog::eventFilter(watched, event);
}

void VantrelDialog::mousePressEvent(QMouseEvent *event)
{
    // In the picture frame the card fills the dialog, so no press falls outside it and
    // dismissOnBackdrop has no effect there.
    if (_options.dismissOnBackdrop && !_card->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
}

void VantrelDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const bool picture = _options.frame == Frame::picture;
    if (!_backdrop.isNull()) {
        painter.drawPixmap(rect(), _backdrop);
        painter.fillRect(rect(), argb(picture ? kPictureVeil : kScrim));
    } else {
        // Without a snapshot nothing lies beneath the veil, so its alpha is forced to full to keep
        // the background opaque.
        painter.fillRect(rect(), argb(picture ? (kPictureVeil | 0xFF000000) : kPage));
    }
    if (!picture && !_shadow.isNull()) {
        const int margin = CachedDropShadow::margin(shadowLook());
        // The image extends past the card by the margin on every side. With a margin of 60 and a
        // card at (100, 200), the offset of (0, 16) puts it at (40, 156).
        painter.drawImage(_card->geometry().topLeft() - QPoint(margin, margin) + shadowLook().offset.toPoint(), _shadow);
    }
}

QCoro::Task<bool> vantrelConfirm(QPointer<QWidget> context, VantrelConfirmOptions options)
{
    // The context may be gone before the question is asked, and that counts as a no.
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
                                      .key = options.cancelKey});
    auto *confirm = dialog->addAction({.text = options.confirmLabel,
                                       .kind = options.destructive ? VantrelButton::Kind::destructive
                                                                   : VantrelButton::Kind::primary,
                                       .key = options.confirmKey});
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QAbstractButton::clicked, dialog, &QDialog::accept);
    auto answering = openForResult(dialog);
    confirm->setFocus(Qt::OtherFocusReason);
    // The dialog deletes itself on close, so nothing after this line may touch it or its buttons;
    // only the result is used. Any result but Accepted, Escape included, counts as a no.
    const int result = co_await std::move(answering);
    co_return result == QDialog::Accepted;
}
