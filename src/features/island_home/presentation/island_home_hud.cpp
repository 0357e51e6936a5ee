/*
 * Lays the home's controls over the scene: a top lane, a notice lane, a rail and one side panel,
 * with a backdrop stacked beneath the HUD. Changes that affect size or place lead to relayout(),
 * which resolves the geometry from the stored inputs, places the pieces and then refreshes the
 * input mask and the backdrop. Presses go out through _actions, and the home answers by calling
 * showPanel(), dismissPanel() or clearPanel(). After dismissPanel() the panel stays selected while
 * its exit motion runs; clearPanel() then frees the motion and resets the state.
 */
#include "features/island_home/presentation/island_home_hud.h"

#include "base/async/qt_scheduler.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_paint_cache.h"
#include "design/hud/vantrel_hud_shadow_layer.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_text_scale.h"
#include "features/island_home/presentation/island_hud_backdrop.h"
#include "features/island_home/presentation/island_hud_notice_lane.h"
#include "features/island_home/presentation/island_hud_panel_frame.h"
#include "features/island_home/presentation/island_hud_panel_motion.h"
#include "features/island_home/presentation/island_hud_rail.h"
#include "features/island_home/presentation/island_hud_resize_handle.h"
#include "features/island_home/presentation/island_hud_top_lane.h"
#include "features/island_home/presentation/island_hud_tween.h"

#include <QAbstractButton>
#include <QEvent>
#include <QRegion>
#include <QResizeEvent>

namespace {

// Rounds outward to whole pixels so that no edge is cut: a left of 10.4 with a width of 9.8 ends
// at 20.2 and becomes left 10, width 11.
QRect toRect(const QRectF &rect)
{
    return rect.toAlignedRect();
}

bool isContentRoom(std::optional<IslandHudPanelKind> kind)
{
    return kind == IslandHudPanelKind::textChat || kind == IslandHudPanelKind::musicRoom;
}

// The content rooms and the island switcher scroll themselves; every other body scrolls in its frame.
bool scrollsInFrame(IslandHudPanelKind kind)
{
    return !isContentRoom(kind) && kind != IslandHudPanelKind::myIslands;
}

} // namespace

IslandHomeHud::IslandHomeHud(Identity identity, QList<IslandHudPanelKind> railKinds,
                             QList<IslandHudPanelKind> overflowKinds, Actions actions, QWidget *parent)
    : QWidget(parent),
      _identity(std::move(identity)),
      _railKinds(std::move(railKinds)),
      _overflowKinds(std::move(overflowKinds)),
      _actions(std::move(actions))
{
    setObjectName(QStringLiteral("island-home-fullscreen-stack"));
    // Later children of a widget stack above earlier ones, so the layer made first lies beneath
    // the lanes, the rail and the panel.
    _dismissLayer = new IslandHudDismissLayer(
        [this] {
            if (_actions.dismissPanel) {
                _actions.dismissPanel();
            }
        },
        this);
    _dismissLayer->hide();

    _topLane = new IslandTopHudLane(
        {.islandId = _identity.island.id,
         .islandName = _identity.island.name,
         .userId = _identity.userId,
         .displayName = _identity.displayName,
         .avatarMediaId = _identity.avatarMediaId,
         .avatars = _identity.avatars},
        {.switchIsland =
             [this] {
                 // The HUD does not open the panel itself; like a press on the rail, this only
                 // asks the home for it.
                 if (_actions.selectKind) {
                     _actions.selectKind(IslandHudPanelKind::myIslands);
                 }
             },
         .openMap = _actions.openMap,
         .invite =
             [this] {
                 if (_actions.selectKind) {
                     _actions.selectKind(IslandHudPanelKind::sharing);
                 }
             },
         .openSettings = _actions.openSettings,
         .openOps = _actions.openOps,
         .openDiagnostics = _actions.openDiagnostics,
         .signOut = _actions.signOut},
        this);

    _noticeLane = new IslandHudNoticeLane(this);
    // The pieces over the scene are blended from their last painting on the scene's frames.
    VantrelHudPaintCache::install(_topLane);
    VantrelHudPaintCache::install(_noticeLane);
    connect(_noticeLane, &IslandHudNoticeLane::naturalHeightChanged, this, &IslandHomeHud::queueRelayout);

    buildRail();

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("island-hud-panel-position"));
    const IslandHudResizeHandle::Callbacks resizing{
        .start = [this] {
            _resizing = true;
            if (_actions.resizeStart) {
                _actions.resizeStart();
            }
        },
        .resize = [this](QSizeF delta) {
            // Within what the panel can show: a stored size beyond it would swallow the start of
            // a drag back.
            const QSizeF next = _geometry.resizedContentRoom(_contentRoomSize, delta);
            // Passes on the change that takes effect, not the raw drag. With a width of 400, a
            // drag of 50 and a result that stops at 420, the action receives 20, and a drag that
            // changes nothing sends nothing. The HUD's own size changes only when
            // setContentRoomPanelSize() is called.
            const QSizeF effective(next.width() - _contentRoomSize.width(), next.height() - _contentRoomSize.height());
            if (!effective.isNull() && _actions.resize) {
                _actions.resize(effective);
            }
        },
        .end = [this] {
            _resizing = false;
            if (_actions.resizeEnd) {
                _actions.resizeEnd();
            }
        }};
    for (const auto edge : {IslandHudResizeHandle::Edge::left, IslandHudResizeHandle::Edge::bottom,
                            IslandHudResizeHandle::Edge::bottomLeftCorner}) {
        auto *handle = new IslandHudResizeHandle(edge, resizing, _panel);
        handle->hide();
        _resizeHandles.append(handle);
    }
    _panel->hide();
    // A HUD made without a parent gets its backdrop later, from the ParentChange event.
    if (parentWidget()) {
        _backdrop = islandHudBackdrop(parentWidget());
    }
    relayout();
}

IslandHomeHud::~IslandHomeHud()
{
    // The backdrop is stacked beside the HUD rather than inside it, so deleting the HUD's children
    // would not remove it. If it has already gone, the QPointer is null and the delete does
    // nothing.
    delete _backdrop.data();
}

QWidget *IslandHomeHud::backdrop() const
{
    return _backdrop;
}

QWidget *IslandHomeHud::topBar() const
{
    return _topLane;
}

QWidget *IslandHomeHud::noticeLane() const
{
    return _noticeLane;
}

QWidget *IslandHomeHud::rail() const
{
    // rebuildRail() clears both pointers before it builds one, so at most one of them is set. The
    // casts give the two branches a common type.
    return _buildNavigation ? static_cast<QWidget *>(_buildNavigation) : static_cast<QWidget *>(_buttonRail);
}

QStringList IslandHomeHud::railButtonKeys() const
{
    if (_buildNavigation) {
        return {_buildNavigation->addButton()->objectName(), _buildNavigation->finishButton()->objectName()};
    }
    QStringList keys;
    if (_buttonRail) {
        for (const IslandHudPanelKind kind : _railKinds) {
            if (const QWidget *button = _buttonRail->button(kind)) {
                keys.append(button->objectName());
            }
        }
    }
    return keys;
}

VantrelSecondaryMenuButton *IslandHomeHud::accountMenu() const
{
    return _topLane->accountMenu();
}

VantrelSecondaryMenuButton *IslandHomeHud::moreMenu() const
{
    return _buildNavigation ? _buildNavigation->moreButton() : (_buttonRail ? _buttonRail->moreButton() : nullptr);
}

// A set _buildAdd selects the build navigation, otherwise the button rail is made. The axis comes
// from the last resolved geometry; in the constructor none has been resolved yet, and the
// relayout() at its end corrects the axis through setAxis().
void IslandHomeHud::buildRail()
{
    const IslandHudRailCallbacks callbacks{.select = _actions.selectKind, .resetView = _actions.resetView};
    const Qt::Orientation axis = _geometry.metrics.compact ? Qt::Horizontal : Qt::Vertical;
    if (_buildAdd) {
        _buildNavigation = new IslandBuildModeNavigation(
            _overflowKinds, callbacks,
            {.add =
                 [this] {
                     // Called through a copy, because add() may lead to setBuildNavigation(),
                     // which replaces _buildAdd while the call is still running.
                     if (const auto add = _buildAdd) {
                         add();
                     }
                 },
             .finish =
                 [this] {
                     if (const auto finish = _buildFinish) {
                         finish();
                     }
                 }},
            axis, this);
        _buildNavigation->setVoicePriority(_voicePriority, _toggleVoicePriority);
        VantrelHudPaintCache::install(_buildNavigation);
        _buildNavigation->show();
    } else {
        _buttonRail = new IslandHudButtonRail(
            {.kinds = _railKinds, .overflow = _overflowKinds, .axis = axis, .captions = textScale() <= captionTextScaleLimit},
            callbacks, this);
        _buttonRail->setVoicePriority(_voicePriority, _toggleVoicePriority);
        VantrelHudPaintCache::install(_buttonRail);
        _buttonRail->show();
    }
}

void IslandHomeHud::rebuildRail()
{
    // Later, not now: the rail may be rebuilt from inside one of its own buttons' handlers.
    for (QWidget *old : {static_cast<QWidget *>(_buttonRail), static_cast<QWidget *>(_buildNavigation)}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    // The old rail lives until the event loop handles its deferred deletion. Clearing the pointers
    // now keeps relayout() and the setters from reaching it in the meantime.
    _buttonRail = nullptr;
    _buildNavigation = nullptr;
    buildRail();
    syncRailSelection();
    relayout();
    // The new rail was created after the panel and would otherwise lie above it.
    _panel->raise();
}

QStringList IslandHomeHud::moreMenuLabels() const
{
    if (_buildNavigation) {
        return _buildNavigation->moreMenu().labels();
    }
    return _buttonRail ? _buttonRail->moreMenu().labels() : QStringList();
}

void IslandHomeHud::chooseMoreEntry(const QVariant &value)
{
    if (_buildNavigation) {
        _buildNavigation->moreMenu().choose(value);
    } else if (_buttonRail) {
        _buttonRail->moreMenu().choose(value);
    }
}

void IslandHomeHud::setPanelKinds(QList<IslandHudPanelKind> railKinds, QList<IslandHudPanelKind> overflowKinds)
{
    // Equal lists return early, so a repeated call does not cost the rail its present buttons.
    if (railKinds == _railKinds && overflowKinds == _overflowKinds) {
        return;
    }
    _railKinds = std::move(railKinds);
    _overflowKinds = std::move(overflowKinds);
    rebuildRail();
}

void IslandHomeHud::setVoicePriority(bool on, std::function<void()> toggle)
{
    // Kept as well as handed on, because buildRail() gives the stored state and callback to each
    // rail it makes.
    _voicePriority = on;
    _toggleVoicePriority = std::move(toggle);
    if (_buttonRail) {
        _buttonRail->setVoicePriority(on, _toggleVoicePriority);
    }
    if (_buildNavigation) {
        _buildNavigation->setVoicePriority(on, _toggleVoicePriority);
    }
}

void IslandHomeHud::setBuildNavigation(std::function<void()> onAdd, std::function<void()> onFinish)
{
    const bool wasShown = showsBuildNavigation();
    _buildAdd = std::move(onAdd);
    _buildFinish = std::move(onFinish);
    // Only a switch between the two kinds of rail needs a rebuild. New callbacks for a build
    // navigation already on show work without one, since its buttons read _buildAdd and
    // _buildFinish when pressed.
    if (wasShown != showsBuildNavigation()) {
        rebuildRail();
    }
}

void IslandHomeHud::setPlacing(bool placing)
{
    _placing = placing;
    syncRailSelection();
}

void IslandHomeHud::setConnectionNotice(std::optional<IslandConnectionNotice> notice)
{
    _noticeLane->setConnectionNotice(std::move(notice));
    relayout();
}

void IslandHomeHud::setNotice(const QString &key, const QString &heading, const QString &detail)
{
    _noticeLane->setNotice(key, heading, detail);
    relayout();
}

void IslandHomeHud::setVoicePriorityNotice(std::function<void()> close)
{
    _noticeLane->setVoicePriorityNotice(std::move(close));
    relayout();
}

void IslandHomeHud::setOwnIslandPrompt(QWidget *card)
{
    _noticeLane->setOwnIslandPrompt(card);
    relayout();
}

void IslandHomeHud::setSignOut(std::function<void()> signOut)
{
    // Copied first and moved second; in the reverse order _actions would receive a function
    // already moved from.
    _actions.signOut = signOut;
    _topLane->setSignOut(std::move(signOut));
}

void IslandHomeHud::setIslandName(const QString &name)
{
    if (name == _identity.island.name) {
        return;
    }
    _identity.island.name = name;
    _topLane->setIslandName(name);
    relayout();
}

QStringList IslandHomeHud::accountMenuLabels() const
{
    return _topLane->accountMenuLabels();
}

void IslandHomeHud::chooseAccountEntry(const QString &value)
{
    _topLane->chooseAccountEntry(value);
}

IslandHudLayoutMetrics IslandHomeHud::metricsFor(QSizeF size, double textScale)
{
    return IslandHudLayoutMetrics::resolve(islandHudIsCompact(size.width(), textScale), size, QMarginsF(), 0, size);
}

double IslandHomeHud::textScale() const
{
    // A factor given to setTextScale() wins over the scale found for the widget.
    return _textScale.value_or(VantrelTextScale::of(this));
}

void IslandHomeHud::setTextScale(double factor)
{
    _textScale = factor;
    if (_buttonRail) {
        _buttonRail->setCaptions(factor <= captionTextScaleLimit);
    }
    relayout();
}

void IslandHomeHud::setDisplay(Display display)
{
    _display = display;
    relayout();
}

void IslandHomeHud::setMotionScheduler(std::shared_ptr<async::Scheduler> scheduler)
{
    // A motion that already exists keeps the scheduler it was built with. The new one serves later
    // size tweens and the next motion.
    _scheduler = std::move(scheduler);
}

IslandHudPanelMotion *IslandHomeHud::panelMotion() const
{
    return _motion;
}

void IslandHomeHud::setContentRoomPanelSize(QSizeF size)
{
    if (size == _contentRoomSize) {
        return;
    }
    _contentRoomSize = size;
    relayout();
}

void IslandHomeHud::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool IslandHomeHud::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
        // The old backdrop was made for the former parent, so it cannot be stacked under the HUD
        // in the new one.
        delete _backdrop.data();
        _backdrop = parentWidget() ? islandHudBackdrop(parentWidget()) : nullptr;
        updateBackdrop();
        break;
    // Qt does not carry the HUD's stacking, position or visibility over to a widget beside it, so
    // each such change is passed to the backdrop here.
    case QEvent::ZOrderChange:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide: updateBackdrop(); break;
    case QEvent::ScreenChangeInternal:
    case QEvent::FontChange: queueRelayout(); break;
    default: break;
    }
    return QWidget::event(event);
}

void IslandHomeHud::setScreening(bool playerVisible, bool fullscreen)
{
    if (playerVisible == _screeningPlayerVisible && fullscreen == _screeningFullscreen) {
        return;
    }
    _screeningPlayerVisible = playerVisible;
    _screeningFullscreen = fullscreen;
    relayout();
}

void IslandHomeHud::queueRelayout()
{
    _relayout.request(); // after the lane's layout has taken in the change
}

// The panel's content height starts at 0, and relayout() fills it in once the widths are known.
// When no screen size is set, the HUD's own size takes its place.
IslandHudGeometryInputs IslandHomeHud::geometryInputs(double noticeHeight) const
{
    const int buttons = _buildNavigation ? _buildNavigation->buttonCount() : (_buttonRail ? _buttonRail->buttonCount() : 0);
    return {.viewSize = QSizeF(size()),
            .screenSize = _display.screenSize.value_or(QSizeF(size())),
            .safeInsets = _display.safeInsets,
            .viewInsetsBottom = _display.keyboardHeight,
            .textScale = textScale(),
            .selected = _selected,
            .noticesShown = _noticeLane->hasNotices(),
            .noticeHeight = noticeHeight,
            .contentRoomSize = _contentRoomSize,
            .panelContentHeight = 0,
            .screeningPlayerVisible = _screeningPlayerVisible,
            .screeningFullscreen = _screeningFullscreen,
            .railButtons = buttons};
}

int IslandHomeHud::panelContentHeight(int width) const
{
    // Only a body that scrolls in its frame is measured. A content room or the island switcher
    // counts as 0, as does a HUD with no frame or no selection.
    if (!_frame || !_selected || !scrollsInFrame(*_selected)) {
        return 0;
    }
    return _frame->naturalHeight(width);
}

void IslandHomeHud::relayout()
{
    // Twice: the notice lane's width and the panel's width come first, then their heights.
    IslandHudGeometryInputs inputs = geometryInputs(0);
    // This pass also yields noticeMaxHeight: a lane 300 high by nature with room for 240 enters
    // the second pass as 240.
    const IslandHudGeometry first = IslandHudGeometry::resolve(inputs);
    // The lane as laid out: its content, or the room it has when that is less (it scrolls).
    inputs.noticeHeight =
        inputs.noticesShown ? std::min<double>(_noticeLane->naturalHeight(int(first.noticeMaxWidth)), first.noticeMaxHeight)
                            : 0;
    inputs.panelContentHeight = first.panel ? panelContentHeight(int(first.panel->width())) : 0;
    const VantrelHudViewportLayout before = _geometry.viewport;
    _geometry = IslandHudGeometry::resolve(inputs);
    const IslandHudGeometry &g = _geometry;
    const IslandHudLayoutMetrics &m = g.metrics;

    _topLane->setGeometry(toRect(QRectF(m.topLaneRect.topLeft(), QSizeF(m.topLaneRect.width(), m.laneHeight))));

    _noticeLane->setCompact(m.compact, textScale());
    _noticeLane->setGeometry(toRect(g.noticeLane));
    _noticeLane->setVisible(g.noticeLane.height() > 0);

    const Qt::Orientation axis = m.compact ? Qt::Horizontal : Qt::Vertical;
    if (_buttonRail) {
        _buttonRail->setAxis(axis);
    }
    if (_buildNavigation) {
        _buildNavigation->setAxis(axis);
    }
    if (QWidget *rail = this->rail()) {
        if (g.rail) {
            rail->setGeometry(toRect(*g.rail));
        }
        // Visibility has to be settled here, because the mask and the backdrop further down ask
        // the rail whether it is hidden.
        rail->setVisible(g.rail.has_value());
    }

    _dismissLayer->setGeometry(rect());
    _dismissLayer->setTinted(m.compact);
    _dismissLayer->setVisible(_selected.has_value());
    // Kept at the bottom of the HUD, so the lanes and the rail still take their own presses while
    // a panel is open and only a press beside them reaches this layer.
    _dismissLayer->lower();

    if (_selected && g.panel) {
        placePanel(toRect(*g.panel), !m.compact);
        if (_motion) {
            _motion->setCompact(m.compact);
        }
    }
    // During the exit motion _selected is still set, so the panel and the dismiss layer stay
    // visible until clearPanel().
    _panel->setVisible(_selected.has_value());
    // Resizing is offered for content rooms only, outside the compact layout, and ends as soon as
    // the panel starts to leave.
    placeResizeHandles(_selected && isContentRoom(_selected) && !m.compact && !_dismissing);

    // Input goes to the pieces; with a panel open to the whole view (a tap beside it closes it).
    QRegion mask;
    if (_selected) {
        mask = QRegion(rect());
    } else {
        for (const QWidget *surface : {_topLane->identitySurface(), _topLane->actionsSurface()}) {
            mask += QRect(surface->mapTo(this, QPoint(0, 0)), surface->size());
        }
        for (const QRect &notice : _noticeLane->noticeRects()) {
            mask += notice.translated(_noticeLane->pos());
        }
        // isHidden() reports the rail's own flag. isVisible() would also be false while the HUD or
        // its window is not yet shown, and the rail would drop out of the mask.
        if (const QWidget *rail = this->rail(); rail && !rail->isHidden()) {
            mask += rail->geometry();
        }
    }
    // Qt treats an empty region as no mask at all, which would open the whole view to the HUD's
    // input. One pixel keeps the mask in force when there are no pieces.
    setMask(mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask);
    updateBackdrop();
    // Sent last, so a handler that reads the HUD or causes another relayout() meets a finished
    // layout. An unchanged viewport sends nothing, which also stops such a chain once the layout
    // settles.
    if (!(g.viewport == before)) {
        emit viewportLayoutChanged(g.viewport);
    }
}

void IslandHomeHud::updateBackdrop()
{
    if (!_backdrop) {
        return;
    }
    _backdrop->setGeometry(geometry());
    _backdrop->setVisible(isVisible() || !isHidden());
    // stackUnder() works between siblings only, hence the check that both share a parent.
    if (_backdrop->parentWidget() == parentWidget()) {
        _backdrop->stackUnder(this);
    }
    // The rects are in the HUD's coordinates. They fit the backdrop because it has just been given
    // the HUD's own geometry.
    QList<QRectF> pieces;
    for (const QWidget *surface : {_topLane->identitySurface(), _topLane->actionsSurface()}) {
        pieces.append(QRectF(surface->mapTo(this, QPoint(0, 0)), surface->size()));
    }
    if (!_noticeLane->isHidden()) {
        for (const QRect &notice : _noticeLane->noticeRects()) {
            pieces.append(QRectF(notice.translated(_noticeLane->pos())));
        }
    }
    if (const QWidget *rail = this->rail(); rail && !rail->isHidden()) {
        pieces.append(QRectF(rail->geometry()));
    }
    _backdrop->setPieces(pieces);
}

void IslandHomeHud::syncRailSelection()
{
    // A leaving panel no longer counts as selected, so the rail lets go of it at the start of the
    // exit, although _selected is kept until the end.
    const std::optional<IslandHudPanelKind> shown = _dismissing ? std::nullopt : _selected;
    if (_buttonRail) {
        _buttonRail->setSelected(shown);
    }
    if (_buildNavigation) {
        _buildNavigation->setState(shown == IslandHudPanelKind::build, _placing, shown && _overflowKinds.contains(*shown));
    }
}

void IslandHomeHud::placePanel(const QRect &target, bool animate)
{
    // A panel that is already shown grows and shrinks to a new size over 200 ms, its top right
    // corner fixed; a new panel, a drag of its handles and the compact sheet take the size at once.
    const QRect current = _panel->geometry();
    // _panelPlaced is false for a new panel, so its first size is not animated from whatever
    // geometry the last panel left behind.
    const bool resized = _panelPlaced && _motion && current.size() != target.size();
    if (animate && resized && !_resizing && !VantrelMotion::isReduced(this) && _scheduler) {
        // relayout() may run many times during a tween; the same target leaves it running. A
        // different target starts a new tween from the geometry reached so far, so the panel does
        // not jump.
        if (!_panelSize || _panelSizeTarget != target) {
            _panelSizeFrom = current;
            _panelSizeTarget = target;
            _panelSize = std::make_unique<IslandHudTween>(_scheduler, 0);
            _panelSize->setOnStep([this] {
                const double t = _panelSize->value();
                // The cast cuts off the fraction, so the added half rounds to the nearest pixel:
                // from 400 to 501 at t = 0.5 gives 450.5 and then 451.
                const auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
                const QRect &a = _panelSizeFrom;
                const QRect &b = _panelSizeTarget;
                // The right edge and the width are mixed, and the left edge follows from them;
                // mixing left and width apart could make the right edge shake by a pixel.
                // QRect::right() is left + width - 1, hence the + 1 below: a right of 999 with a
                // width of 400 starts at 600.
                const int right = mix(a.right(), b.right());
                const int w = mix(a.width(), b.width());
                _panel->setGeometry(QRect(right - w + 1, mix(a.top(), b.top()), w, mix(a.height(), b.height())));
                fitPanelChildren();
            });
            _panelSize->animateTo(1, panelSizeMs, VantrelCurves::cubic(0.77, 0.0, 0.175, 1.0));
        }
        return;
    }
    // Reached during a tween when, for example, the size already matches; a run towards the same
    // target may finish.
    if (_panelSize && _panelSizeTarget == target && _panelSize->isAnimating()) {
        return;
    }
    // Dropped before the geometry is set, so that no later step pulls the panel back towards an
    // old target.
    _panelSize.reset();
    _panel->setGeometry(target);
    _panelPlaced = _motion != nullptr;
    fitPanelChildren();
}

void IslandHomeHud::fitPanelChildren()
{
    if (_motion) {
        // The motion and the handles are in no layout, so every change of the panel's size, each
        // tween step included, must be passed on to them by hand.
        _motion->setGeometry(_panel->rect());
    }
    for (IslandHudResizeHandle *handle : std::as_const(_resizeHandles)) {
        if (handle->isVisible()) {
            handle->setGeometry(handle->placementFor(_panel->rect()));
        }
    }
}

void IslandHomeHud::placeResizeHandles(bool shown)
{
    for (IslandHudResizeHandle *handle : std::as_const(_resizeHandles)) {
        if (shown) {
            handle->setGeometry(handle->placementFor(_panel->rect()));
            handle->raise();
        }
        handle->setVisible(shown);
    }
}

void IslandHomeHud::showPanel(IslandHudPanelKind kind, const std::optional<QString> &target, QWidget *content)
{
    // An existing motion is reused when one panel replaces another, so it receives the change as
    // new inputs and the panel widget can animate to its new size.
    if (!_motion) {
        if (!_scheduler) {
            _scheduler = std::make_shared<async::QtScheduler>();
        }
        _motion = new IslandHudPanelMotion(_scheduler, _panel);
        _panelPlaced = false; // a new panel takes its size at once
        _panelSize.reset();
    }
    // These must be set before relayout(), which reads the selection for the panel's place and the
    // handles. Clearing _dismissing also takes back an exit still under way, as the inputs below
    // do for the motion.
    _selected = kind;
    _target = target;
    _dismissing = false;
    auto *frame = new IslandHudPanelFrame(kind, content, scrollsInFrame(kind), [this] {
        if (_actions.dismissPanel) {
            _actions.dismissPanel();
        }
    });
    connect(frame, &IslandHudPanelFrame::contentResized, this, &IslandHomeHud::queueRelayout);
    _frame = frame;
    relayout(); // measured before the motion shows it, so the frame arrives at its size
    _motion->setInputs({.dismissed = false,
                        .onDismissed =
                            [this, kind] {
                                if (_actions.panelDismissed) {
                                    _actions.panelDismissed(kind);
                                }
                            },
                        .child = frame,
                        .identity = {kind, target}});
    _motion->show();
    syncRailSelection();
    _panel->raise();
}

void IslandHomeHud::dismissPanel()
{
    // A second call during the exit is ignored, so the motion is not given its exit inputs again.
    if (!_selected || !_motion || _dismissing) {
        return;
    }
    _dismissing = true;
    // The callback keeps its own copy of the kind, because _selected may be empty or name another
    // panel by the time the exit ends.
    const IslandHudPanelKind kind = *_selected;
    _motion->setInputs({.dismissed = true,
                        .onDismissed =
                            [this, kind] {
                                if (_actions.panelDismissed) {
                                    _actions.panelDismissed(kind);
                                }
                            },
                        .child = nullptr,
                        .identity = {kind, _target}});
    syncRailSelection();
    // With _dismissing set, this hides the resize handles while the panel itself stays up for its
    // exit.
    relayout();
}

void IslandHomeHud::clearPanel()
{
    if (_motion) {
        // Not deleted at once: this may run inside the motion's own end-of-exit callback.
        _motion->hide();
        // Taken out of _panel at once, so a panel shown before the deferred deletion runs does not
        // share the widget with the old motion.
        _motion->setParent(nullptr);
        _motion->deleteLater();
        _motion = nullptr;
    }
    _frame = nullptr;
    _panelPlaced = false;
    // Ends a size tween that is still running, whose steps would go on moving the emptied panel.
    _panelSize.reset();
    // Reset before relayout(), which then hides the panel and the dismiss layer and narrows the
    // mask to the pieces again.
    _selected.reset();
    _target.reset();
    _dismissing = false;
    syncRailSelection();
    relayout();
}
