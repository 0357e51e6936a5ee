/*
 * Builds the HUD's button strip in two forms: a rail of panel buttons with a sliding highlight,
 * and the three-button strip for build mode. Clicks only call the owner's callbacks; the selected
 * look changes when the owner calls `setSelected` or `setState`. Both strips keep an
 * `IslandHudMoreMenu` as a member, and their more button asks it for entries and hands the chosen
 * value back to it. In the rail, `_slot` is the target of the highlight and `_shownSlot` its
 * current, possibly fractional, position, which `placeHighlight` turns into pixels. Geometry
 * follows from the widget's size, so a resize places everything again.
 */
#include "features/island_home/presentation/island_hud_rail.h"

#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_colors.h"
#include "features/island_home/presentation/island_hud_panel_frame.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace {

// Margin between the glass edge and the buttons. With 48 px wide items a vertical strip needs 4 +
// 48 + 4 = 56 px of width.
constexpr int kInset = 4;
constexpr QSize kVerticalItem{48, 56};
constexpr int kUnboundedHeight = 56;
constexpr double kHighlightRadius = 16;
constexpr QRgb kHighlightTop = 0xFF4C93D1;
constexpr QRgb kHighlightBottom = 0xFF235F96;
constexpr QRgb kHighlightLine = 0xB3FFFFFF;
constexpr double kBorderOpacity = 0.9;
// These two values share one namespace with the panel kind names in the menu. `choose` tests them
// first, so a kind with either name could not be selected there.
const QString kReset = QStringLiteral("reset");
const QString kVoice = QStringLiteral("voice");
const QString kMoreTooltip = QStringLiteral("更多岛屿功能");

QEasingCurve easeInOutQuart()
{
    return VantrelCurves::cubic(0.77, 0.0, 0.175, 1.0);
}

// The button's callbacks hold a bare pointer to `menu`, so the menu must keep its address for as
// long as the button may call it; both callers pass their own member. Entries are built when the
// callback runs, so a later `setVoicePriority` needs no new button.
VantrelSecondaryMenuButton *moreButtonFor(const IslandHudMoreMenu *menu, bool drawsSelection, bool caption,
                                          QWidget *parent)
{
    return new VantrelSecondaryMenuButton({.tooltip = kMoreTooltip,
                                           .icon = VantrelIcon::moreHorizontal,
                                           .items = [menu] { return menu->items(); },
                                           .onSelected = [menu](const QVariant &value) { menu->choose(value); },
                                           .key = QStringLiteral("island-hud-button-more"),
                                           .size = kVerticalItem,
                                           .caption = caption ? QStringLiteral("更多") : QString(),
                                           .drawsSelection = drawsSelection},
                                          parent);
}

} // namespace

IslandHudMoreMenu::IslandHudMoreMenu(QList<IslandHudPanelKind> overflow, IslandHudRailCallbacks callbacks)
    : _overflow(std::move(overflow)), _callbacks(std::move(callbacks))
{
}

void IslandHudMoreMenu::setVoicePriority(bool on, std::function<void()> toggle)
{
    _voicePriority = on;
    _toggle = std::move(toggle);
}

// The order is fixed: reset, then the voice switch if a toggle is set, then the overflow kinds as
// given. Each `value` is a string that `choose` must be able to map back.
QList<VantrelSecondaryMenuItem> IslandHudMoreMenu::items() const
{
    QList<VantrelSecondaryMenuItem> items{{.icon = VantrelIcon::centerFocus,
                                           .label = QStringLiteral("回到全岛"),
                                           .value = kReset,
                                           .key = QStringLiteral("island-hud-overflow-reset")}};
    if (_toggle) {
        items.append({.icon = VantrelIcon::headphones,
                      .label = _voicePriority ? QStringLiteral("关闭语音优先") : QStringLiteral("开启语音优先"),
                      .value = kVoice,
                      .key = QStringLiteral("island-hud-overflow-voice-priority")});
    }
    for (const IslandHudPanelKind kind : _overflow) {
        const IslandHudPanelKindInfo &info = islandHudPanelKindInfo(kind);
        items.append({.icon = islandHudPanelIcon(kind),
                      .label = info.title,
                      .value = info.name,
                      .key = QStringLiteral("island-hud-overflow-") + info.name});
    }
    return items;
}

QStringList IslandHudMoreMenu::labels() const
{
    QStringList labels;
    for (const VantrelSecondaryMenuItem &item : items()) {
        labels.append(item.label);
    }
    return labels;
}

// Values that are neither a fixed entry nor a known kind name are ignored, as are empty callbacks.
// Each callback is copied before the call, so it stays alive even if it replaces the stored one,
// as a toggle that leads to `setVoicePriority` would.
void IslandHudMoreMenu::choose(const QVariant &value) const
{
    const QString chosen = value.toString();
    if (chosen == kReset) {
        if (const auto reset = _callbacks.resetView) {
            reset();
        }
    } else if (chosen == kVoice) {
        if (const auto toggle = _toggle) {
            toggle();
        }
    } else if (const auto kind = islandHudPanelKindForName(chosen)) {
        if (const auto select = _callbacks.select) {
            select(*kind);
        }
    }
}

IslandHudRailSelection::IslandHudRailSelection(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("island-hud-selection-indicator"));
    // Lets the pointer through, so the highlight cannot take clicks meant for the rail.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void IslandHudRailSelection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1 px border is centred on the path; moving the path in by half a pixel keeps the whole
    // stroke inside the widget. A 44 × 52 highlight gets a 43 × 51 path.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kHighlightRadius, kHighlightRadius);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, argb(kHighlightTop));
    fill.setColorAt(1, argb(kHighlightBottom));
    painter.fillPath(shape, fill);
    // The clip holds only for the light line along the top. It must be restored before the border
    // is drawn, or the outer half of that stroke would be cut off.
    painter.save();
    painter.setClipPath(shape);
    QLinearGradient line(box.left() + 8, 0, box.right() - 8, 0);
    // Masking the alpha away keeps the ends white but fully transparent, so the line fades out
    // towards both sides.
    line.setColorAt(0, argb(kHighlightLine & 0x00FFFFFF));
    line.setColorAt(0.5, argb(kHighlightLine));
    line.setColorAt(1, argb(kHighlightLine & 0x00FFFFFF));
    painter.fillRect(QRectF(box.left() + 8, box.top() + 1, box.width() - 16, 1), line);
    painter.restore();
    painter.setPen(QPen(argb(withOpacity(0xFFFFFFFF, kBorderOpacity)), 1));
    painter.drawPath(shape);
}

// `_menu` reads `_inputs.overflow`, which works because `_inputs` is declared first and so is
// already filled. `callbacks` is copied twice and not moved, since both the rail and its menu need
// it.
IslandHudButtonRail::IslandHudButtonRail(Inputs inputs, IslandHudRailCallbacks callbacks, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _callbacks(callbacks), _menu(_inputs.overflow, callbacks)
{
    setObjectName(QStringLiteral("island-hud-button-rail"));
    _surface = new VantrelHudSurface(nullptr, VantrelHudSurfaceStyle::navigation, QMargins(), this);
    _surface->setObjectName(QStringLiteral("island-hud-rail-surface"));
    _surface->setCastsShadow(false);
    // Created after the surface, so it stacks above the glass. The highlight is in turn its first
    // child and starts out below the buttons.
    _inner = new QWidget(this);
    _highlight = new IslandHudRailSelection(_inner);
    _highlight->hide();
    for (const IslandHudPanelKind kind : _inputs.kinds) {
        const IslandHudPanelKindInfo &info = islandHudPanelKindInfo(kind);
        // The button does not draw its own selection, because the shared highlight sits behind the
        // selected one.
        auto *button = new VantrelIconButton({.icon = islandHudPanelIcon(kind),
                                              .label = info.title,
                                              .key = QStringLiteral("island-hud-button-") + info.name,
                                              .size = kVerticalItem,
                                              .drawsSelection = false,
                                              .selectedIconScale = 1.1},
                                             _inner);
        connect(button, &QAbstractButton::clicked, this, [this, kind] {
            if (const auto select = _callbacks.select) {
                select(kind);
            }
        });
        // `_ordered` gives the slot order and the hash the lookup by kind, so `kinds` must not
        // repeat: the hash would keep only the later button, and captions and selection would miss
        // the earlier one.
        _buttons.insert(kind, button);
        _ordered.append(button);
    }
    // Without overflow kinds `_more` stays null, hence the null checks elsewhere; the reset and
    // voice entries are then not offered either.
    if (!_inputs.overflow.isEmpty()) {
        _more = moreButtonFor(&_menu, /*drawsSelection=*/false, _inputs.captions, _inner);
    }
    _slide.setEasingCurve(easeInOutQuart());
    // Each animation step moves the highlight through the same placement code as a resize, so
    // resizing in the middle of a slide keeps it aligned.
    connect(&_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _shownSlot = value.toDouble();
        placeHighlight();
    });
    setCaptions(_inputs.captions);
}

IslandHudButtonRail::~IslandHudButtonRail() = default;

int IslandHudButtonRail::buttonCount() const
{
    return int(_ordered.size()) + (_more ? 1 : 0);
}

void IslandHudButtonRail::setCaptions(bool shown)
{
    _inputs.captions = shown;
    for (auto it = _buttons.cbegin(); it != _buttons.cend(); ++it) {
        const IslandHudPanelKindInfo &info = islandHudPanelKindInfo(it.key());
        it.value()->setCaption(shown ? info.shortLabel : QString());
        // The tooltip says what the caption does not already say.
        it.value()->setToolTip(shown && info.shortLabel == info.title ? QString() : info.title);
    }
    if (_more) {
        _more->setCaption(shown ? QStringLiteral("更多") : QString());
    }
}

void IslandHudButtonRail::setVoicePriority(bool on, std::function<void()> toggle)
{
    _menu.setVoicePriority(on, std::move(toggle));
}

// Places the buttons at once from the current inner size; if the owner then resizes the rail,
// `resizeEvent` places them again.
void IslandHudButtonRail::setAxis(Qt::Orientation axis)
{
    if (axis != _inputs.axis) {
        _inputs.axis = axis;
        placeButtons();
    }
}

// Slots 0 to n - 1 are the primary buttons and slot n is the more button: with four primary kinds,
// an overflow kind gets slot 4. A kind found in neither list gives no slot and hides the
// highlight, as does an empty selection.
void IslandHudButtonRail::setSelected(std::optional<IslandHudPanelKind> selected)
{
    std::optional<int> slot;
    if (selected) {
        const qsizetype index = _inputs.kinds.indexOf(*selected);
        if (index >= 0) {
            slot = int(index);
        } else if (_more && _inputs.overflow.contains(*selected)) {
            slot = int(_ordered.size());
        }
    }
    for (auto it = _buttons.cbegin(); it != _buttons.cend(); ++it) {
        it.value()->setSelected(selected == it.key());
    }
    if (_more) {
        _more->setSelected(slot && *slot == int(_ordered.size()));
    }
    // Must be read before `_slot` is overwritten, as it decides between sliding and appearing in
    // place.
    const bool wasShown = _slot.has_value();
    _slot = slot;
    // Stopping leaves `_shownSlot` where the highlight is now. If a slide from 1 to 3 is
    // interrupted at 1.4 by slot 0, the next one runs from 1.4 to 0 without a jump.
    _slide.stop();
    if (!slot) {
        _highlight->hide();
        return;
    }
    const int ms = VantrelMotion::duration(this, slideMs);
    // There is nothing to slide from if the highlight was hidden, and no use in sliding when the
    // duration is 0 or the rail is not visible.
    if (!wasShown || ms == 0 || !isVisible()) {
        _shownSlot = *slot; // on first display it stands still at its slot
        placeHighlight();
    } else {
        _slide.setStartValue(_shownSlot);
        _slide.setEndValue(double(*slot));
        _slide.setDuration(ms);
        _slide.start();
    }
    _highlight->show();
}

// Vertical items have a fixed size whatever the rail's height. Horizontal ones share the inner
// width, the more button included: 300 px over five buttons gives 60 each. The count check avoids
// dividing by zero in an empty rail.
QSizeF IslandHudButtonRail::itemSize() const
{
    if (_inputs.axis == Qt::Vertical) {
        return kVerticalItem;
    }
    const int count = buttonCount();
    const double width = count > 0 ? double(_inner->width()) / count : 0;
    return {width, _inner->height() > 0 ? double(_inner->height()) : double(kUnboundedHeight)};
}

void IslandHudButtonRail::placeButtons()
{
    const QSizeF item = itemSize();
    const QSize size(int(item.width()), int(item.height()));
    int index = 0;
    const auto place = [&](QWidget *button) {
        // Positions use the unrounded item size, so rounding does not add up. With 302 px over
        // five buttons each is 60 wide, but they start at 0, 60, 121, 181 and 242, and the last
        // one ends at 302.
        const QPointF at = _inputs.axis == Qt::Vertical ? QPointF(0, index * item.height())
                                                         : QPointF(index * item.width(), 0);
        button->setGeometry(QRect(at.toPoint(), size));
        ++index;
    };
    for (VantrelIconButton *button : std::as_const(_ordered)) {
        button->setFixedSize(size);
        place(button);
    }
    if (_more) {
        _more->setButtonSize(size);
        place(_more);
    }
    placeHighlight();
}

void IslandHudButtonRail::placeHighlight()
{
    if (!_slot) {
        return;
    }
    // The highlight is inset by 2 px on each side of its item: vertical slot 2 gives y = 2 × 56 +
    // 2 = 114 and a size of 44 × 52. The clamp keeps the size from going negative while the items
    // are still narrower than 4 px.
    const QSizeF item = itemSize();
    const QPointF at = _inputs.axis == Qt::Vertical ? QPointF(2, _shownSlot * item.height() + 2)
                                                     : QPointF(_shownSlot * item.width() + 2, 2);
    _highlight->setGeometry(QRectF(at, QSizeF(std::max(0.0, item.width() - 4), std::max(0.0, item.height() - 4)))
                                .toRect());
    _highlight->lower();
}

void IslandHudButtonRail::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _surface->setGeometry(rect());
    // Has to come before `placeButtons`, which takes the horizontal item size from `_inner`.
    _inner->setGeometry(rect().adjusted(kInset, kInset, -kInset, -kInset));
    placeButtons();
}

IslandBuildModeNavigation::IslandBuildModeNavigation(QList<IslandHudPanelKind> overflow, IslandHudRailCallbacks rail,
                                                     Callbacks callbacks, Qt::Orientation axis, QWidget *parent)
    : QWidget(parent), _menu(std::move(overflow), std::move(rail)), _callbacks(std::move(callbacks)), _axis(axis)
{
    setObjectName(QStringLiteral("island-build-mode-navigation"));
    setAccessibleName(QStringLiteral("建造模式操作"));
    _surface = new VantrelHudSurface(nullptr, VantrelHudSurfaceStyle::navigation, QMargins(), this);
    _surface->setCastsShadow(false);
    _add = new VantrelIconButton({.icon = VantrelIcon::addHomeWork,
                                  .label = QStringLiteral("添加岛上物件"),
                                  .key = QStringLiteral("island-build-add-button")},
                                 this);
    _finish = new VantrelIconButton({.icon = VantrelIcon::check,
                                     .label = QStringLiteral("完成建造"),
                                     .key = QStringLiteral("island-build-finish-button")},
                                    this);
    _more = moreButtonFor(&_menu, /*drawsSelection=*/true, /*caption=*/true, this);
    connect(_add, &QAbstractButton::clicked, this, [this] {
        if (const auto add = _callbacks.add) {
            add();
        }
    });
    connect(_finish, &QAbstractButton::clicked, this, [this] {
        if (const auto finish = _callbacks.finish) {
            finish();
        }
    });
    // Sets the first icon, label and captions, so all three buttons must exist by now.
    setState(false, false, false);
}

void IslandBuildModeNavigation::setAxis(Qt::Orientation axis)
{
    if (axis != _axis) {
        _axis = axis;
        // Labels and captions depend on the axis, so the current state is applied again. The build
        // panel flag has no field of its own and is read back from the add button.
        setState(_add->isSelected(), _placing, _overflowSelected);
        place();
    }
}

void IslandBuildModeNavigation::setState(bool buildPanelSelected, bool placing, bool overflowSelected)
{
    _placing = placing;
    _overflowSelected = overflowSelected;
    // Horizontal buttons carry a short label that is also their caption; vertical ones have the
    // longer label and no caption.
    const bool compact = _axis == Qt::Horizontal;
    _add->setSelected(buildPanelSelected);
    _add->setIconGlyph(placing ? VantrelIcon::swap : VantrelIcon::addHomeWork);
    const QString label = compact ? (placing ? QStringLiteral("换一个") : QStringLiteral("添加物件"))
                                  : (placing ? QStringLiteral("更换要放置的物件") : QStringLiteral("添加岛上物件"));
    _add->setLabel(label);
    _add->setCaption(compact ? label : QString());
    _finish->setCaption(compact ? QStringLiteral("完成建造") : QString());
    _finish->setSelected(false); // never shown as selected
    _more->setSelected(overflowSelected);
}

void IslandBuildModeNavigation::setVoicePriority(bool on, std::function<void()> toggle)
{
    _menu.setVoicePriority(on, std::move(toggle));
}

void IslandBuildModeNavigation::place()
{
    _surface->setGeometry(rect());
    const QRect inner = rect().adjusted(kInset, kInset, -kInset, -kInset);
    // Each button has a 56 px row. The two 48 px squares are centred in theirs by the offset of 4,
    // while the more button fills its row, so the strip needs 3 × 56 + 2 × 4 = 176 px of height.
    if (_axis == Qt::Vertical) {
        _add->setFixedSize(48, 48);
        _finish->setFixedSize(48, 48);
        _more->setButtonSize(kVerticalItem);
        _add->move(inner.left(), inner.top() + 4);
        _finish->move(inner.left(), inner.top() + 4 + 56);
        _more->move(inner.left(), inner.top() + 2 * 56);
        return;
    }
    // Three equal shares, the more button first, 4 between add and finish.
    const int share = std::max(0, (inner.width() - 4) / 3);
    const QSize size(share, inner.height());
    _more->setButtonSize(size);
    _add->setFixedSize(size);
    _finish->setFixedSize(size);
    _more->move(inner.left(), inner.top());
    _add->move(inner.left() + share, inner.top());
    _finish->move(inner.left() + 2 * share + 4, inner.top());
}

void IslandBuildModeNavigation::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}
