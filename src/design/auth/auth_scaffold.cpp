/*
 * Stacks the backdrop with its scrolled content, the help button and the busy cover, and places
 * the header and the panel by hand inside one content area. Resizes, layout requests of the panel
 * and apply() all end in relayout(), which computes the AuthLayout, builds a missing header and
 * sizes the area. Three animations run beside this: their ticks lead to applyContentMotion(),
 * which folds their values into a single effect on the area. apply() compares the new flags with
 * the stored ones to decide what to rebuild or animate.
 */
#include "design/auth/auth_scaffold.h"

#include "design/auth/auth_account_panel.h"
#include "design/auth/auth_ambient_scope.h"
#include "design/auth/auth_brand.h"
#include "design/motion/scale_opacity_effect.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/shell/vantrel_entry_backdrop.h"
#include "design/theme/vantrel_colors.h"
#include "design/widgets/vantrel_icons.h"
#include "shared/scene/scene_ambient_clock.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>

namespace {

constexpr int kHelpTop = 16;
constexpr int kHelpIcon = 22;
constexpr int kHelpButton = 44;
constexpr int kHelpNarrowInset = 18;
constexpr int kWideGap = 64;
constexpr int kColumnGap = 24;
// In pixels, and divided by the area's height before use; kBusySlide is a fraction of that height
// already.
constexpr double kEntranceShift = 14;
constexpr double kBusySlide = 0.025;

} // namespace

// _options is declared before _flags, so the flags are read from the member that has just been
// filled, not from the moved-out parameter.
AuthScaffold::AuthScaffold(Options options, QWidget *parent)
    : QWidget(parent)
    , _options(std::move(options))
    , _flags(_options.flags)
{
    AuthAmbientScope::set(this, SceneAmbientClock::paletteAt(QTime::currentTime()));
    _backdrop = new VantrelEntryBackdrop(nullptr, this);
    _backdrop->setObjectName(QStringLiteral("auth-scaffold"));

    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setAttribute(Qt::WA_TranslucentBackground);
    _scroll->viewport()->setAutoFillBackground(false);
    _area = new QWidget;
    _scroll->setWidget(_area);
    // Has to follow setWidget(), which turns autoFillBackground on for the widget it takes; set
    // earlier, it would be undone and the area would cover the backdrop.
    _area->setAutoFillBackground(false);
    _backdrop->setChild(_scroll);

    _panel = new AuthAccountPanel(_options.content, _area);
    // The panel has the content now; the stored pointer is cleared so that nothing reaches the
    // widget through the options later.
    _options.content = nullptr;
    // The panel is placed by hand: whenever its content asks for another size (fonts applied on
    // polish, a form switched to another mode), it is placed again at once, so the first frame of
    // each form is already right.
    _panel->installEventFilter(this);


    _help = new QToolButton(this);
    _help->setObjectName(QStringLiteral("authHelp"));
    _help->setToolTip(QStringLiteral("帮助"));
    _help->setAccessibleName(QStringLiteral("帮助"));
    _help->setAutoRaise(true);
    _help->setFixedSize(kHelpButton, kHelpButton);
    _help->setIconSize(QSize(kHelpIcon, kHelpIcon));
    _help->setIcon(VantrelIcons::icon(VantrelIcon::help, argb(kVantrelInk), kHelpIcon));
    _help->setFocusPolicy(Qt::StrongFocus);
    // The focus mark of the panel's fields, a ring round the button; Enter presses it like Space.
    _help->setStyleSheet(QStringLiteral("QToolButton#authHelp { border: 2px solid transparent; border-radius: %1px; }"
                                        "QToolButton#authHelp:focus { border-color: rgba(124, 174, 210, 255); }"
                                        "QToolButton#authHelp:hover { background: rgba(255, 255, 255, 110); }")
                             .arg(kHelpButton / 2));
    _help->installEventFilter(this);
    connect(_help, &QToolButton::clicked, this, [this] {
        if (_options.helpAction) {
            _options.helpAction();
        }
    });

    // Each runs from 0 to 1, and a tick of any one recomputes the combined motion, so their order
    // within a frame does not matter.
    for (QVariantAnimation *a : {&_entrance, &_busySlide, &_busyFade}) {
        a->setStartValue(0.0);
        a->setEndValue(1.0);
        connect(a, &QVariantAnimation::valueChanged, this, [this] { applyContentMotion(); });
    }
    _entrance.setDuration(entranceMs);
    _entrance.setEasingCurve(VantrelCurves::easeOutCubic());
    _busySlide.setEasingCurve(QEasingCurve::InOutCubic);

    // Puts the entrance at its end without running it; applyContentMotion() takes a stopped
    // animation past time 0 as finished, so the calls below already draw the content in full.
    if (VantrelMotion::isReduced(parent)) {
        _entrance.setCurrentTime(entranceMs);
    }
    relayout();
    // Passes the stored flags, so neither flag counts as changed: this sets visibility, cover and
    // progress line but starts no busy animation.
    apply(_flags);
    if (!VantrelMotion::isReduced(parent)) {
        _entrance.start();
    } else {
        _entrance.stop();
        _entrance.setCurrentTime(_entrance.duration());
    }
    applyContentMotion();
}

// In both cases 6 px less than the side padding of AuthLayout: 24 gives 18 when narrow, and at
// width 1000 a padding of 70 gives 64. The 600 and the 0.07 repeat the values in AuthLayout and
// have to change with them.
int AuthScaffold::helpRightInset(int width)
{
    return width >= 600 ? int(0.07 * width - 6) : kHelpNarrowInset;
}

double AuthScaffold::contentOpacity() const
{
    return _effect != nullptr ? _effect->opacity() : 1.0;
}

void AuthScaffold::apply(Flags flags)
{
    // Both comparisons need the old flags, so they come before _flags is overwritten.
    const bool busyChanged = flags.busySignIn != _flags.busySignIn;
    const bool entryChanged = flags.developerEntry != _flags.developerEntry;
    _flags = flags;
    AuthAmbientScope::set(this, SceneAmbientClock::paletteAt(QTime::currentTime()));
    _backdrop->setShowProgress(flags.busySignIn);
    _help->setVisible(!flags.busySignIn);
    _area->setAttribute(Qt::WA_TransparentForMouseEvents, flags.busySignIn);
    _panel->setAccessibleDescription(flags.busySignIn ? QStringLiteral("hidden") : QString());
    // A repeated apply() while busy keeps the cover it has. The factory must return a widget,
    // since the result is used at once. setParent() hides a widget, so show() has to come after
    // it.
    if (flags.busySignIn && !_cover && _options.busyCover) {
        _cover = _options.busyCover();
        _cover->setParent(this);
        _cover->setGeometry(rect());
        _cover->show();
        _cover->raise();
    } else if (!flags.busySignIn && _cover) {
        // The QPointer turns null with the deletion, which lets the next sign-in create a new
        // cover.
        delete _cover.data();
    }
    // The header takes developerEntry only in its constructor, so a change of that flag needs a
    // new header.
    if (entryChanged || _header == nullptr) {
        rebuildHeader();
    }
    if (busyChanged) {
        const bool reduced = VantrelMotion::isReduced(this);
        const auto direction = flags.busySignIn ? QAbstractAnimation::Forward : QAbstractAnimation::Backward;
        for (auto [animation, ms] : {std::pair{&_busySlide, busySlideMs}, std::pair{&_busyFade, busyFadeMs}}) {
            // A stopped animation starts from the end its direction asks for: forward from 0,
            // backward from its full duration. Leaving the busy state therefore runs the value
            // from 1 back to 0 and ends at time 0, which applyContentMotion() reads as not busy.
            animation->stop();
            animation->setDuration(ms);
            animation->setDirection(direction);
            if (reduced) {
                animation->setCurrentTime(flags.busySignIn ? ms : 0);
            } else {
                animation->start();
            }
        }
    }
    applyContentMotion();
    // Has to come after rebuildHeader(), which leaves _header null until this call builds the new
    // one.
    relayout();
}

// Multiplies the entrance opacity by what the busy fade leaves, and adds the two shifts as
// fractions of the area's height. Halfway through the entrance (value 0.5) in an area 700 high,
// the opacity is 0.5 and the offset 0.5 * 14 / 700 = 0.01, which is 7 px.
void AuthScaffold::applyContentMotion()
{
    // Not running means either not begun (time 0, content invisible) or finished (content in
    // full).
    const double entrance = _entrance.state() == QAbstractAnimation::Running ? _entrance.currentValue().toDouble()
                                                                           : (_entrance.currentTime() > 0 ? 1.0 : 0.0);
    const double busyFade = _busyFade.currentTime() > 0 ? _busyFade.currentValue().toDouble() : 0.0;
    const double busySlide = _busySlide.currentTime() > 0 ? _busySlide.currentValue().toDouble() : 0.0;
    // At least 1, as the entrance shift is divided by it.
    const double height = std::max(1, _area->height());
    const double opacity = entrance * (1 - busyFade);
    const QPointF offset(0, (1 - entrance) * kEntranceShift / height + busySlide * kBusySlide);
    // The effect exists only while the content moves or is faded: Qt draws a nested effect
    // (the panel's shadow) wrongly inside another one.
    if (opacity == 1 && offset.isNull()) {
        if (_effect != nullptr) {
            // QWidget deletes the effect it held, so the pointer has to be cleared with it.
            _area->setGraphicsEffect(nullptr);
            _effect = nullptr;
        }
        return;
    }
    if (_effect == nullptr) {
        _effect = new ScaleOpacityEffect(_area);
        _area->setGraphicsEffect(_effect);
    }
    _effect->setOpacity(opacity);
    _effect->setFractionalOffset(offset);
}

void AuthScaffold::rebuildHeader()
{
    delete _header;
    _header = nullptr; // relayout() builds it for the current width
}

bool AuthScaffold::eventFilter(QObject *watched, QEvent *event)
{
    // The request is only observed; it still goes on to the panel.
    if (watched == _panel && event->type() == QEvent::LayoutRequest) {
        relayout();
    }
    if (watched == _help && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            _help->click();
            // Ends the key here, so no parent widget reacts to the same Enter.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AuthScaffold::resizeEvent(QResizeEvent *event)
{
    // Neither the backdrop nor the cover sits in a layout of this widget, so both are resized by
    // hand.
    _backdrop->setGeometry(rect());
    if (_cover) {
        _cover->setGeometry(rect());
    }
    relayout();
    QWidget::resizeEvent(event);
}

// Safe to repeat at any time: it works from the current size, flags and size hints alone.
// AuthLayout gets only the size, so the keyboard inset stays 0 and the text scale 1.
void AuthScaffold::relayout()
{
    _layout = AuthLayout::compute(size());
    // The headline is built compact below 960 px and rebuilt when that changes.
    if (_header != nullptr && _headerCompact != !_layout.wide) {
        delete _header;
        _header = nullptr;
    }
    if (_header == nullptr) {
        _header = new AuthBrandHeader(!_layout.wide, _flags.developerEntry, _area);
        _headerCompact = !_layout.wide;
        // A child created after its parent became visible stays hidden until it is shown.
        _header->show();
    }
    const QMarginsF pad = _layout.padding;
    const double innerWidth = std::max(0.0, width() - pad.left() - pad.right());
    const int panelWidth = int(std::min<double>(AuthAccountPanel::maxWidth, innerWidth));
    // A result of 0 or less means the panel gives no height for this width, and its size hint is
    // used instead.
    const int panelHeight = _panel->heightForWidth(panelWidth) > 0 ? _panel->heightForWidth(panelWidth)
                                                                   : _panel->sizeHint().height();
    double contentHeight = 0;
    if (_layout.wide) {
        // The panel gets its full width first and the header what is left: at width 1000 the
        // padding is 70 a side, so 860 less the gap of 64 leaves 796 for the two.
        const double headerWidth = std::max(0.0, innerWidth - kWideGap - AuthAccountPanel::maxWidth);
        const int headerHeight = _header->sizeHint().height();
        contentHeight = std::max<double>(headerHeight, panelHeight);
        const double box = std::max(contentHeight, _layout.minContentHeight);
        // Centres the taller of the two in the box, and each is then centred against that height.
        // With height 900 and content 400 high, the box is 752 and top is 112 + 176 = 288; the
        // area comes to 112 + 752 + 36 = 900, so nothing scrolls until the content outgrows the
        // box.
        const double top = pad.top() + (box - contentHeight) / 2;
        _header->setVisible(true);
        _header->setGeometry(int(pad.left()), int(top + (contentHeight - headerHeight) / 2), int(headerWidth), headerHeight);
        _panel->setGeometry(int(pad.left() + headerWidth + kWideGap), int(top + (contentHeight - panelHeight) / 2),
                            AuthAccountPanel::maxWidth, panelHeight);
        _area->setFixedSize(width(), int(pad.top() + box + pad.bottom()));
    } else {
        const bool showHeader = _layout.showBrandHeader;
        const int headerHeight = showHeader ? _header->sizeHint().height() : 0;
        // A hidden header takes neither height nor gap. With a header of 100 and a panel of 400
        // the content is 524; at 500 x 800 the box is 652, so the header starts at 88 + 64 = 152
        // and the panel at 276.
        contentHeight = panelHeight + (showHeader ? headerHeight + kColumnGap : 0);
        const double box = std::max(contentHeight, _layout.minContentHeight);
        double y = pad.top() + (box - contentHeight) / 2;
        _header->setVisible(showHeader);
        if (showHeader) {
            _header->setGeometry(int(pad.left()), int(y), int(innerWidth), headerHeight);
            y += headerHeight + kColumnGap;
        }
        _panel->setGeometry(int(pad.left() + (innerWidth - panelWidth) / 2), int(y), panelWidth, panelHeight);
        _area->setFixedSize(std::max(0, width()), int(pad.top() + box + pad.bottom()));
    }
    _help->move(width() - helpRightInset(width()) - _help->width(), kHelpTop);
    // The order of the raises matters: the help button goes above the backdrop, then the cover
    // above the help button.
    _help->raise();
    if (_cover) {
        _cover->raise();
    }
}
