/*
 * Builds the player's bar and its volume menu, and links both to the controller. The bar's buttons
 * are thrown away and recreated when the label style or fullscreen state changes, while the menu
 * is built once and survives this. User input goes out as controller calls or the exit callback,
 * and sync brings the controller's state back into the icons, slider and texts. The open menu and
 * the focus are tracked as two flags, and report passes on their combined value.
 */
#include "features/screen_sharing/presentation/screening_player_controls.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/controls/vantrel_slider.h"
#include "design/motion/vantrel_press_feedback.h"
#include "design/theme/vantrel_text_scale.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"
#include "features/screen_sharing/presentation/screening_glass_card.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

namespace T = VantrelControlTokens;

constexpr double kRadius = 18;
constexpr int kMenuWidth = 240;
constexpr int kMenuGap = 8;
constexpr int kLabelledMinWidth = 280;
// The same limit as a scale factor, about 1.214.
constexpr double kLabelledMaxTextScale = 17.0 / 14.0;

} // namespace

ScreeningPlayerControls::ScreeningPlayerControls(Inputs inputs, QWidget *menuParent)
    : QWidget(menuParent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("screening-player-controls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(0);
    // The menu has to exist first: rebuild ends by placing it, and sync writes to its texts and
    // slider as well as to the bar's volume button.
    buildMenu(menuParent);
    rebuild();
    // Focus anywhere in the bar or its menu counts as engagement.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // The menu is the bar's sibling, not its child, so it needs its own ancestor test. Focus
        // moving between the two leaves the flag unchanged and reports nothing.
        const bool inside = now && (isAncestorOf(now) || (_menu && _menu->isAncestorOf(now)));
        if (inside != _focused) {
            _focused = inside;
            report();
        }
    });
    sync();
}

ScreeningPlayerControls::~ScreeningPlayerControls() = default;

bool ScreeningPlayerControls::labelledAt(int availableWidth, double textScale)
{
    // The small tolerance keeps a scale computed as exactly 17/14 from failing through rounding. A
    // width of 280 at that scale is labelled, 279 is not.
    return availableWidth >= kLabelledMinWidth && textScale <= kLabelledMaxTextScale + 1e-9;
}

// Only a real change rebuilds the bar, so this may be called repeatedly, for instance on each
// layout pass.
void ScreeningPlayerControls::setFullscreen(bool fullscreen)
{
    if (fullscreen != _fullscreen) {
        _fullscreen = fullscreen;
        rebuild();
    }
}

void ScreeningPlayerControls::setLabelled(bool labelled)
{
    if (labelled != _labelled) {
        _labelled = labelled;
        rebuild();
    }
}

// Makes one button in the current style and wraps it in press feedback. The feedback widget is
// what goes in the row, while the button is kept so that sync can change its icon.
ScreeningPlayerControls::Control ScreeningPlayerControls::control(VantrelIcon icon, const QString &key, const QString &label,
                                                                  const QString &tooltip, std::function<void()> action)
{
    QAbstractButton *button = nullptr;
    if (_labelled) {
        auto *text = new VantrelButton({.text = label, .kind = VantrelButton::Kind::quiet, .icon = icon, .key = key});
        text->setMinimumSize(48, 48);
        button = text;
    } else {
        button = new VantrelIconButton({.icon = icon, .label = tooltip, .key = key});
    }
    button->setToolTip(tooltip);
    connect(button, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    auto *feedback = new VantrelPressFeedback(button, {.pressedScale = 0.97, .hoverScale = 1.025}, this);
    return {button, feedback};
}

// Empties the row and fills it again from the current flags and volume. An open menu stays open
// and is placed anew at the end, since the volume control may have moved.
void ScreeningPlayerControls::rebuild()
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    while (QLayoutItem *item = row->takeAt(0)) {
        // Spacers have no widget, and deleting a layout item does not delete the widget it holds.
        // Old widgets are hidden at once, but deleted later, so that a rebuild started from a
        // button's own click does not destroy that button during its signal.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // With no controller the volume counts as full, which selects the sounding icon.
    const double volume = _inputs.controller ? _inputs.controller->state().volume : 1.0;
    _volume = control(volume > 0 ? VantrelIcon::volumeUp : VantrelIcon::volumeOff, QStringLiteral("screening-volume-menu"),
                      QStringLiteral("声音"), QStringLiteral("共享声音"), [this] {
                          // The flag changes before the visibility, so the event filter takes this
                          // hide as already handled and does not report it a second time. Placing
                          // comes after showing, because placeMenu ignores a hidden menu.
                          _menuOpen = !_menuOpen;
                          _menu->setVisible(_menuOpen);
                          placeMenu();
                          report();
                      });
    _toggle = control(_fullscreen ? VantrelIcon::fullscreenExit : VantrelIcon::fullscreen,
                      QStringLiteral("screening-fullscreen-toggle"), _fullscreen ? QStringLiteral("小窗") : QStringLiteral("全屏"),
                      _fullscreen ? QStringLiteral("返回小窗") : QStringLiteral("全屏观看"), [this] {
                          // This only asks the controller for the other presentation; the bar's
                          // own look changes when setFullscreen is called.
                          _inputs.controller->setPresentation(_fullscreen ? ScreenSharePresentation::floating
                                                                          : ScreenSharePresentation::fullscreen);
                      });
    _exit = control(VantrelIcon::close, QStringLiteral("screening-player-exit"), QStringLiteral("退出观看"),
                    QStringLiteral("退出观看"), [this] {
                        if (_inputs.onExit) {
                            _inputs.onExit();
                        }
                    });
    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("screening-controls-divider"));
    divider->setFixedSize(1, 22);
    divider->setStyleSheet(QStringLiteral("background: #C5DDEF;"));
    row->addWidget(_volume.feedback);
    row->addWidget(_toggle.feedback);
    row->addSpacing(4);
    row->addWidget(divider, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(_exit.feedback);
    // Made after the bar was first shown: they show with it.
    for (QWidget *part : {static_cast<QWidget *>(_volume.feedback), static_cast<QWidget *>(_toggle.feedback), divider,
                          static_cast<QWidget *>(_exit.feedback)}) {
        part->show();
    }
    // The bar sits in no layout of its own making, so it takes its new size here, before the menu
    // is placed relative to it.
    adjustSize();
    placeMenu();
}

void ScreeningPlayerControls::buildMenu(QWidget *menuParent)
{
    const auto theme = VantrelTheme::of(menuParent);
    _menu = new ScreeningGlassCard(14, menuParent);
    _menu->setObjectName(QStringLiteral("screening-volume-panel"));
    _menu->setFixedWidth(kMenuWidth);
    auto *column = new QVBoxLayout(_menu);
    column->setContentsMargins(14, 8, 8, 10);
    auto *head = new QHBoxLayout();
    head->addWidget(new VantrelText(QStringLiteral("共享声音"), VantrelText::tinted(theme->textTheme.titleSmall, T::slate), _menu), 1);
    _percent = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodyMedium, T::ink), _menu);
    _percent->setObjectName(QStringLiteral("screening-volume-percent"));
    _percent->setAlignment(Qt::AlignRight);
    // A fixed width keeps the mute button still as the number goes from one digit to three. It
    // grows with the text scale and rounds up: 46 at 1.25 is 57.5, so 58.
    _percent->setFixedWidth(int(std::ceil(46 * VantrelTextScale::of(menuParent))));
    head->addWidget(_percent);
    _mute = new VantrelIconButton({.icon = VantrelIcon::volumeUp, .label = QStringLiteral("静音共享声音"),
                                   .key = QStringLiteral("screening-mute-toggle")},
                                  _menu);
    head->addWidget(_mute);
    column->addLayout(head);
    _slider = new VantrelSlider({.key = QStringLiteral("screening-volume-slider"), .accessibleName = QStringLiteral("共享声音")}, _menu);
    column->addWidget(_slider);
    _caption = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), _menu);
    _caption->setObjectName(QStringLiteral("screening-volume-caption"));
    column->addWidget(_caption);
    connect(_slider, &VantrelSlider::valueChanged, this, [this](double value) {
        _slider->setAccessibleDescription(QStringLiteral("共享声音 %1%").arg(std::lround(value * 100)));
        async::spawn(_inputs.controller->setVolume(value));
    });
    // Works as a toggle on the controller's volume. From 0.4 a click sends 0, and the next click
    // sends the remembered 0.4.
    connect(_mute, &QAbstractButton::clicked, this, [this] {
        const double v = std::clamp(_inputs.controller->state().volume, 0.0, 1.0);
        async::spawn(_inputs.controller->setVolume(v > 0 ? 0.0 : _lastAudibleVolume));
    });
    // Lets eventFilter notice when the menu is hidden by something other than this class.
    _menu->installEventFilter(this);
    _menu->hide();
}

// Does nothing without a controller. It changes existing widgets in place, so it is cheap enough
// to follow every volume step.
void ScreeningPlayerControls::sync()
{
    if (!_inputs.controller) {
        return;
    }
    const ScreenShareState &state = _inputs.controller->state();
    const double v = std::clamp(state.volume, 0.0, 1.0);
    // Zero is not remembered, so unmuting has an audible level to return to. If the volume was
    // zero from the start, that level is the initial 1.0.
    if (v > 0) {
        _lastAudibleVolume = v;
    }
    const VantrelIcon volumeIcon = v > 0 ? VantrelIcon::volumeUp : VantrelIcon::volumeOff;
    // The button is of one of two classes depending on the label style, and each has its own call
    // for changing the icon.
    if (auto *icon = qobject_cast<VantrelIconButton *>(_volume.button)) {
        icon->setIconGlyph(volumeIcon);
    } else if (auto *text = qobject_cast<VantrelButton *>(_volume.button)) {
        text->setIcon(volumeIcon);
    }
    _percent->setText(QString::number(int(std::lround(v * 100))) + QStringLiteral("%"));
    _mute->setIconGlyph(volumeIcon);
    _mute->setLabel(v > 0 ? QStringLiteral("静音共享声音") : QStringLiteral("恢复共享声音"));
    // During a drag the user's position wins over the controller's value, which may lag behind it.
    if (!_slider->isDragging()) {
        _slider->setValue(v);
    }
    _slider->setAccessibleDescription(QStringLiteral("共享声音 %1%").arg(std::lround(v * 100)));
    // Available sound is tested first, so the recovering text appears only while there is none.
    _caption->setText(state.sharedAudioAvailable                       ? QStringLiteral("仅调整共享内容的声音。")
                      : state.phase == ScreenSharePhase::recovering ? QStringLiteral("正在恢复共享声音。")
                                                                     : QStringLiteral("当前共享没有声音。"));
}

void ScreeningPlayerControls::placeMenu()
{
    if (!_menu->isVisible() || !_volume.feedback) {
        return;
    }
    _menu->adjustSize();
    // The feedback widget's geometry is in the bar's coordinates, but the menu is moved in those
    // of the shared parent, hence the mapping.
    const QPoint anchor = mapTo(parentWidget(), _volume.feedback->geometry().center());
    // Centres the menu on the volume control and keeps it inside the parent. In a parent 600 wide,
    // an anchor at 560 would give 440 and is held to 360; an anchor at 60 gives -60 and is held to
    // 0. The inner max keeps the upper bound from going below zero in a parent narrower than the
    // menu.
    const int left = std::clamp(anchor.x() - kMenuWidth / 2, 0, std::max(0, parentWidget()->width() - kMenuWidth));
    // With the bar at 300 and a menu 90 high, the top lands at 202. A menu too tall for the space
    // starts at the parent's top edge.
    _menu->move(left, std::max(0, y() - _menu->height() - kMenuGap));
    _menu->raise();
}

void ScreeningPlayerControls::closeMenu()
{
    // A closed menu is left alone, so repeated calls send no report. Clearing the flag before
    // hiding keeps the event filter from reporting the same close.
    if (_menuOpen) {
        _menuOpen = false;
        _menu->hide();
        report();
    }
}

// Sends the combined state, not a change: closing the menu while focus remains in the bar still
// reports true.
void ScreeningPlayerControls::report()
{
    if (_inputs.onEngagementChanged) {
        _inputs.onEngagementChanged(isEngaged());
    }
}

bool ScreeningPlayerControls::eventFilter(QObject *watched, QEvent *event)
{
    // A Hide event also arrives when an ancestor is hidden, but then the menu still counts as
    // visible relative to its parent and stays open for when that ancestor returns. Only a menu
    // hidden itself, with the flag still set, is treated as closed.
    if (watched == _menu && event->type() == QEvent::Hide && _menuOpen && !_menu->isVisibleTo(parentWidget())) {
        _menuOpen = false;
        report();
    }
    return QWidget::eventFilter(watched, event);
}

void ScreeningPlayerControls::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(T::glassBorder), 1));
    painter.setBrush(QColor::fromRgba(0xF7FFFFFF));
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it from being
    // cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}
