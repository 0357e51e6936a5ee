#include "features/island_home/presentation/island_home_hud.h"

#include "base/async/qt_scheduler.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/vantrel_curves.h"
#include "design/motion/vantrel_motion.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"
#include "features/island_home/presentation/island_hud_panel_motion.h"
#include "features/island_home/presentation/island_hud_resize_handle.h"
#include "features/island_home/presentation/island_hud_tween.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr QRgb kAccent = 0xFF2C72B1;
constexpr QRgb kSlate = 0xFF243447;
const QString kReset = QStringLiteral("reset");
const QString kVoice = QStringLiteral("voice");
const QString kVoicePriorityNotice = QStringLiteral("voice-priority");
const QString kOwnIslandPrompt = QStringLiteral("own-island-prompt");

QToolButton *hudButton(const QString &key, const QString &label, VantrelIcon icon, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(VantrelIcons::icon(icon, QColor::fromRgba(kSlate), 22));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setAutoRaise(true);
    button->setFixedSize(48, 48);
    return button;
}

VantrelIcon iconOf(IslandHudPanelKind kind)
{
    switch (kind) {
    case IslandHudPanelKind::voiceRooms:
    case IslandHudPanelKind::voiceBubbles:
        return VantrelIcon::soundWave;
    case IslandHudPanelKind::status:
        return VantrelIcon::sensors;
    case IslandHudPanelKind::myIslands:
        return VantrelIcon::travel;
    case IslandHudPanelKind::creation:
    case IslandHudPanelKind::build:
        return VantrelIcon::park;
    default:
        return VantrelIcon::more;
    }
}

QRect toRect(const QRectF &rect)
{
    return rect.toAlignedRect();
}

// The close cross of the panel heading, grey-blue.
QIcon closeIcon()
{
    QPixmap pixmap(40, 40);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x5B, 0x7A, 0x99), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(5, 5), QPointF(15, 15));
    painter.drawLine(QPointF(15, 5), QPointF(5, 15));
    painter.end();
    return QIcon(pixmap);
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
    _topBar = new QWidget(this);
    _topBar->setObjectName(QStringLiteral("island-hud-top-bar"));
    _identityHud = buildIdentity();
    _actionsHud = buildTopActions();

    _noticeLane = new QWidget(this);
    _noticeLane->setObjectName(QStringLiteral("island-hud-notice-lane"));
    _noticeColumn = new QVBoxLayout(_noticeLane);
    _noticeColumn->setContentsMargins(0, 0, 0, 0);
    _noticeColumn->setSpacing(8);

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
            if (_actions.resize) {
                _actions.resize(delta);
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
    relayout();
}

IslandHomeHud::~IslandHomeHud() = default;

QWidget *IslandHomeHud::buildIdentity()
{
    const auto theme = VantrelTheme::of(parentWidget());
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *name = new QPushButton(row);
    name->setObjectName(QStringLiteral("island-identity-button"));
    name->setFlat(true);
    QFont font = theme->font(theme->textTheme.titleSmall);
    font.setBold(true);
    name->setFont(font);
    // Cut to the surface's room; the accessible name is always whole.
    name->setText(QFontMetrics(font).elidedText(_identity.island.name, Qt::ElideRight, 220));
    name->setAccessibleName(_identity.island.name + QStringLiteral("，切换岛屿"));
    name->setToolTip(_identity.island.name);
    name->setMinimumHeight(40);
    name->setStyleSheet(QStringLiteral("text-align: left; padding: 8px 14px;"));
    connect(name, &QPushButton::clicked, this, [this] {
        if (_actions.selectKind) {
            _actions.selectKind(IslandHudPanelKind::myIslands);
        }
    });
    layout->addWidget(name, 1);
    auto *divider = new QFrame(row);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(24);
    layout->addWidget(divider);
    auto *map = hudButton(QStringLiteral("open-island-map-transition-button"), QStringLiteral("查看群岛"),
                          VantrelIcon::travel, row);
    connect(map, &QToolButton::clicked, this, [this] {
        if (_actions.openMap) {
            _actions.openMap();
        }
    });
    map->setVisible(bool(_actions.openMap)); // no entry until there is a map to open
    divider->setVisible(bool(_actions.openMap));
    layout->addWidget(map);
    auto *surface = new VantrelHudSurface(row, VantrelHudSurfaceStyle::identity, QMargins(14, 8, 8, 8), _topBar);
    surface->setObjectName(QStringLiteral("island-identity-hud-surface"));
    surface->setAccessibleName(QStringLiteral("island-hud-identity"));
    return surface;
}

QWidget *IslandHomeHud::buildTopActions()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *invite = hudButton(QStringLiteral("invite-friends-button"), QStringLiteral("邀请与加入"),
                             VantrelIcon::sensors, row);
    connect(invite, &QToolButton::clicked, this, [this] {
        if (_actions.selectKind) {
            _actions.selectKind(IslandHudPanelKind::sharing);
        }
    });
    layout->addWidget(invite);
    auto *separator = new QFrame(row);
    separator->setFrameShape(QFrame::VLine);
    separator->setFixedHeight(24);
    layout->addWidget(separator);
    auto *surface = new VantrelHudSurface(row, VantrelHudSurfaceStyle::toolbar, QMargins(6, 6, 6, 6), _topBar);
    surface->setObjectName(QStringLiteral("island-top-actions-hud-surface"));
    // The menu button stands over its slot on the surface rather than inside it: its press
    // feedback is a graphics effect, which does not paint inside the surface's own effect.
    _accountSlot = new QWidget(row);
    _accountSlot->setFixedSize(48, 48);
    layout->addWidget(_accountSlot);
    _account = new VantrelSecondaryMenuButton(
        {.tooltip = QStringLiteral("账户与帮助"),
         .icon = VantrelIcon::help,
         .items =
             [this] {
                 QList<VantrelSecondaryMenuItem> items{
                     {VantrelIcon::sensors, QStringLiteral("设置"), false, QStringLiteral("profile")}};
                 if (_actions.openOps) {
                     items.append({VantrelIcon::cloudDone, QStringLiteral("后台"), false, QStringLiteral("ops")});
                 }
                 if (_actions.openDiagnostics) {
                     items.append({VantrelIcon::help, QStringLiteral("诊断信息"), false, QStringLiteral("diagnostics")});
                 }
                 items.append({VantrelIcon::back,
                               _actions.signOut ? QStringLiteral("退出登录") : QStringLiteral("正在退出…"), true,
                               _actions.signOut ? QVariant(QStringLiteral("signOut")) : QVariant()});
                 return items;
             },
         .onSelected = [this](const QVariant &value) { chooseAccountEntry(value.toString()); }},
        this);
    _account->setObjectName(QStringLiteral("account-help-menu-button"));
    _account->setFixedSize(48, 48);
    return surface;
}

void IslandHomeHud::buildRail()
{
    _rail = new QWidget(this);
    _rail->setObjectName(QStringLiteral("island-hud-button-rail"));
    auto *layout = new QBoxLayout(QBoxLayout::TopToBottom);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    _railButtonCount = 0;
    const auto addButton = [&](QToolButton *button) {
        layout->addWidget(button, 0, Qt::AlignCenter);
        ++_railButtonCount;
    };
    if (_buildAdd) {
        // The build navigation: the add button stands for the build panel in the selection.
        auto *add = hudButton(QStringLiteral("island-build-add-button"), QStringLiteral("添加岛上物件"),
                              VantrelIcon::park, _rail);
        add->setCheckable(true);
        connect(add, &QToolButton::clicked, this, [this] {
            if (const std::function<void()> onAdd = _buildAdd) {
                onAdd();
            }
        });
        _railButtons.insert(IslandHudPanelKind::build, add);
        addButton(add);
        auto *finish = hudButton(QStringLiteral("island-build-finish-button"), QStringLiteral("完成建造"),
                                 VantrelIcon::cloudDone, _rail);
        connect(finish, &QToolButton::clicked, this, [this] {
            if (const std::function<void()> onFinish = _buildFinish) {
                onFinish();
            }
        });
        addButton(finish);
    } else {
        for (const IslandHudPanelKind kind : _railKinds) {
            const IslandHudPanelKindInfo &info = islandHudPanelKindInfo(kind);
            auto *button = hudButton(QStringLiteral("island-hud-button-") + info.name, info.title, iconOf(kind), _rail);
            button->setCheckable(true);
            connect(button, &QToolButton::clicked, this, [this, kind] {
                if (_actions.selectKind) {
                    _actions.selectKind(kind);
                }
            });
            _railButtons.insert(kind, button);
            addButton(button);
        }
    }
    if (!_overflowKinds.isEmpty() || _buildAdd) {
        _more = new VantrelSecondaryMenuButton({.tooltip = QStringLiteral("更多岛屿功能"),
                                                .icon = VantrelIcon::more,
                                                .items = [this] { return moreMenuItems(); },
                                                .onSelected = [this](const QVariant &value) { chooseMoreEntry(value); }},
                                               _rail);
        _more->setObjectName(QStringLiteral("island-hud-button-more"));
        _more->setFixedSize(48, 48);
        layout->addWidget(_more, 0, Qt::AlignCenter);
        ++_railButtonCount;
    }
    layout->addStretch(1);
    auto *surface = new VantrelHudSurface(nullptr, VantrelHudSurfaceStyle::navigation, QMargins(), _rail);
    surface->setObjectName(QStringLiteral("island-hud-rail-surface"));
    surface->lower();
    _rail->setLayout(layout);
    _rail->installEventFilter(this);
}

void IslandHomeHud::rebuildRail()
{
    // Later, not now: the rail may be rebuilt from inside one of its own buttons' handlers.
    _rail->hide();
    _rail->removeEventFilter(this);
    _rail->deleteLater();
    _railButtons.clear();
    _more = nullptr;
    buildRail();
    updateRailSelection();
    relayout();
    _panel->raise();
    _account->raise();
}

QList<VantrelSecondaryMenuItem> IslandHomeHud::moreMenuItems() const
{
    QList<VantrelSecondaryMenuItem> items{{VantrelIcon::travel, QStringLiteral("回到全岛"), false, kReset}};
    if (_toggleVoicePriority) {
        items.append({VantrelIcon::soundWave,
                      _voicePriority ? QStringLiteral("关闭语音优先") : QStringLiteral("开启语音优先"), false, kVoice});
    }
    for (const IslandHudPanelKind kind : _overflowKinds) {
        const IslandHudPanelKindInfo &info = islandHudPanelKindInfo(kind);
        items.append({iconOf(kind), info.title, false, info.name});
    }
    return items;
}

QStringList IslandHomeHud::moreMenuLabels() const
{
    QStringList labels;
    for (const VantrelSecondaryMenuItem &item : moreMenuItems()) {
        labels.append(item.label);
    }
    return labels;
}

void IslandHomeHud::chooseMoreEntry(const QVariant &value)
{
    const QString chosen = value.toString();
    if (chosen == kReset) {
        if (_actions.resetView) {
            _actions.resetView();
        }
    } else if (chosen == kVoice) {
        if (const std::function<void()> toggle = _toggleVoicePriority) {
            toggle();
        }
    } else if (const auto kind = islandHudPanelKindForName(chosen); kind && _actions.selectKind) {
        _actions.selectKind(*kind);
    }
}

void IslandHomeHud::setPanelKinds(QList<IslandHudPanelKind> railKinds, QList<IslandHudPanelKind> overflowKinds)
{
    if (railKinds == _railKinds && overflowKinds == _overflowKinds) {
        return;
    }
    _railKinds = std::move(railKinds);
    _overflowKinds = std::move(overflowKinds);
    rebuildRail();
}

void IslandHomeHud::setVoicePriority(bool on, std::function<void()> toggle)
{
    _voicePriority = on;
    _toggleVoicePriority = std::move(toggle);
}

void IslandHomeHud::setBuildNavigation(std::function<void()> onAdd, std::function<void()> onFinish)
{
    const bool wasShown = showsBuildNavigation();
    _buildAdd = std::move(onAdd);
    _buildFinish = std::move(onFinish);
    if (wasShown != showsBuildNavigation()) {
        rebuildRail();
    }
}

bool IslandHomeHud::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _notices.value(kOwnIslandPrompt).data() && !_relayoutQueued &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::LayoutRequest)) {
        // After the lane's layout has taken in the change.
        _relayoutQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            _relayoutQueued = false;
            relayout();
        }, Qt::QueuedConnection);
    }
    if (watched == _rail && event->type() == QEvent::Resize) {
        if (auto *surface = _rail->findChild<VantrelHudSurface *>(QStringLiteral("island-hud-rail-surface"))) {
            surface->setGeometry(_rail->rect());
        }
    }
    return QWidget::eventFilter(watched, event);
}

IslandHudLayoutMetrics IslandHomeHud::metricsFor(QSizeF size, double textScale)
{
    return IslandHudLayoutMetrics::resolve(islandHudIsCompact(size.width(), textScale), size, QMarginsF(), 0, size);
}

void IslandHomeHud::setTextScale(double factor)
{
    _textScale = factor;
    relayout();
}

void IslandHomeHud::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void IslandHomeHud::relayout()
{
    _metrics = metricsFor(QSizeF(size()), _textScale);
    const IslandHudLayoutMetrics &m = _metrics;
    const QRect lane = toRect(m.topLaneRect);
    _topBar->setGeometry(lane);
    const int identityWidth = std::min(360, std::max(0, lane.width() / 2));
    _identityHud->setGeometry(0, 0, identityWidth, lane.height());
    const int actionsWidth = std::min(_actionsHud->sizeHint().width(), std::max(0, lane.width() - identityWidth - 8));
    _actionsHud->setGeometry(lane.width() - actionsWidth, 0, actionsWidth, lane.height());
    // The slot is the last piece of the row, inside the surface's padding of 6.
    _account->move(lane.left() + _actionsHud->geometry().right() + 1 - 6 - 48, lane.top() + (lane.height() - 48) / 2);

    // The rail: a column on desktop, a centred row in the compact dock (hidden while a panel is open).
    auto *railLayout = static_cast<QBoxLayout *>(_rail->layout());
    const int buttons = _railButtonCount;
    if (_buildAdd && _more) {
        // The build navigation leads with the more button in the dock and ends with it in the column.
        railLayout->removeWidget(_more);
        railLayout->insertWidget(m.compact ? 0 : railLayout->count() - 1, _more, 0, Qt::AlignCenter);
    }
    if (m.compact) {
        railLayout->setDirection(QBoxLayout::LeftToRight);
        const QRect dock = toRect(*m.compactDockRect);
        const int width = std::min(dock.width(), buttons * 50 + 8);
        _rail->setGeometry(dock.center().x() - width / 2, dock.top(), width, dock.height());
        _rail->setVisible(!_selected);
    } else {
        railLayout->setDirection(QBoxLayout::TopToBottom);
        const QRect rail = toRect(*m.railRect);
        _rail->setGeometry(rail.left(), rail.top(), rail.width(), std::min(rail.height(), buttons * 50 + 8));
        _rail->setVisible(true);
    }

    // The side panel: the default column rect on desktop, a sheet over the lower part in compact.
    QRect panel;
    const bool contentRoom = _selected == IslandHudPanelKind::textChat || _selected == IslandHudPanelKind::musicRoom;
    if (_selected) {
        if (m.compact) {
            const int bottom = height() - 12;
            const int available = std::max(0, bottom - (lane.bottom() + 1 + 8));
            const QWidget *frame = _motion ? _motion->shown() : nullptr;
            const int hint = frame ? frame->sizeHint().height() : 0;
            const int h = std::min(available, std::max(hint, 320));
            panel = QRect(12, bottom - h, std::max(0, width() - 24), h);
        } else if (contentRoom) {
            // The content rooms take the size the user dragged them to; the right edge stays.
            panel = toRect(*m.desktopPanelFor(false, _contentRoomSize.height(), _contentRoomSize.width()));
        } else {
            const QRectF column = *m.desktopPanelRect;
            const double cap = _selected == IslandHudPanelKind::build ? 280 : 560;
            panel = toRect(*m.desktopPanelFor(false, std::min(column.height(), cap), std::nullopt));
        }
        placePanel(panel, !m.compact);
        if (_motion) {
            _motion->setCompact(m.compact);
        }
    }
    _panel->setVisible(_selected.has_value());
    placeResizeHandles(_selected && contentRoom && !m.compact && !_dismissing);

    // Notices: at noticeTop, never wider than the room left of the rail (and of the open panel).
    const double noticeWidth =
        m.noticeWidthBefore(_selected && !m.compact ? std::optional<double>(panel.left()) : std::nullopt);
    // Wrapped texts are as tall as the lane's width makes them.
    const int noticeHeight = _notices.isEmpty()                   ? 0
                             : _noticeLane->hasHeightForWidth() ? _noticeLane->heightForWidth(static_cast<int>(noticeWidth))
                                                                : _noticeLane->sizeHint().height();
    const double maxHeight = std::max(0.0, height() - 12 - m.noticeTop) * (m.compact ? 0.4 : 1.0);
    const int laneHeight = static_cast<int>(std::min<double>(noticeHeight, maxHeight));
    const int left = m.compact ? static_cast<int>(m.topLaneRect.center().x() - noticeWidth / 2)
                               : static_cast<int>(m.topLaneRect.left());
    _noticeLane->setGeometry(left, static_cast<int>(m.noticeTop), static_cast<int>(noticeWidth), laneHeight);
    _noticeLane->setVisible(laneHeight > 0);

    QRegion mask(_topBar->geometry());
    for (QWidget *piece : {static_cast<QWidget *>(_rail), _panel, _noticeLane}) {
        if (!piece->isHidden()) {
            mask += piece->geometry();
        }
    }
    if (_selected) {
        mask = QRegion(rect()); // a tap beside the panel dismisses it
    }
    setMask(mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask);
    _account->raise();
}

void IslandHomeHud::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    if (_selected && _actions.dismissPanel) {
        _actions.dismissPanel();
    }
}

void IslandHomeHud::updateRailSelection()
{
    for (auto it = _railButtons.cbegin(); it != _railButtons.cend(); ++it) {
        it.value()->setChecked(!_dismissing && _selected == it.key());
    }
}

void IslandHomeHud::setMotionScheduler(std::shared_ptr<async::Scheduler> scheduler)
{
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

void IslandHomeHud::placePanel(const QRect &target, bool animate)
{
    // A panel that is already shown grows and shrinks to a new size over 200 ms, its top right
    // corner fixed; a new panel, a drag of its handles and the compact sheet take the size at once.
    const QRect current = _panel->geometry();
    const bool resized = _panelPlaced && _motion && current.size() != target.size();
    if (animate && resized && !_resizing && !VantrelMotion::isReduced(this) && _scheduler) {
        if (!_panelSize || _panelSizeTarget != target) {
            _panelSizeFrom = current;
            _panelSizeTarget = target;
            _panelSize = std::make_unique<IslandHudTween>(_scheduler, 0);
            _panelSize->setOnStep([this] {
                const double t = _panelSize->value();
                const auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t + 0.5); };
                const QRect &a = _panelSizeFrom;
                const QRect &b = _panelSizeTarget;
                const int right = mix(a.right(), b.right());
                const int w = mix(a.width(), b.width());
                _panel->setGeometry(QRect(right - w + 1, mix(a.top(), b.top()), w, mix(a.height(), b.height())));
                fitPanelChildren();
            });
            _panelSize->animateTo(1, panelSizeMs, VantrelCurves::cubic(0.77, 0.0, 0.175, 1.0));
        }
        return;
    }
    if (_panelSize && _panelSizeTarget == target && _panelSize->isAnimating()) {
        return;
    }
    _panelSize.reset();
    _panel->setGeometry(target);
    _panelPlaced = _motion != nullptr;
    fitPanelChildren();
}

void IslandHomeHud::fitPanelChildren()
{
    if (_motion) {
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

QWidget *IslandHomeHud::buildPanelFrame(IslandHudPanelKind kind, QWidget *content)
{
    const IslandHudPanelKindInfo &info = islandHudPanelKindInfo(kind);
    const auto theme = VantrelTheme::of(this);
    auto *frame = new QWidget;
    frame->setObjectName(QStringLiteral("island-hud-panel-frame"));
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *heading = new QWidget(frame);
    heading->setMinimumHeight(60);
    auto *headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(8, 6, 4, 6);
    headingRow->setSpacing(8);
    auto *tile = new QLabel(heading);
    tile->setObjectName(QStringLiteral("island-hud-panel-icon"));
    tile->setFixedSize(36, 36);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(VantrelIcons::icon(iconOf(kind), QColor::fromRgba(kAccent), 19).pixmap(19, 19));
    tile->setStyleSheet(QStringLiteral("QLabel { border-radius: 16px; border: 1px solid rgba(255, 255, 255, 230);"
                                       " background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                                       " stop:0 #EAF5FF, stop:1 #CFE6FA); }"));
    headingRow->addWidget(tile);
    auto *title = new QLabel(info.title, heading);
    title->setObjectName(QStringLiteral("island-hud-panel-title"));
    title->setAccessibleName(QStringLiteral("island-hud-panel-title-") + info.title);
    QFont titleFont = theme->font(theme->textTheme.titleMedium);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #243447;"));
    title->setText(QFontMetrics(titleFont).elidedText(info.title, Qt::ElideRight, 480));
    headingRow->addWidget(title, 1);
    auto *close = new QToolButton(heading);
    close->setObjectName(QStringLiteral("island-hud-panel-close"));
    close->setToolTip(QStringLiteral("收起面板"));
    close->setAccessibleName(QStringLiteral("收起面板"));
    close->setAutoRaise(true);
    close->setFixedSize(48, 48);
    close->setIcon(closeIcon());
    close->setIconSize(QSize(20, 20));
    connect(close, &QToolButton::clicked, this, [this] {
        if (_actions.dismissPanel) {
            _actions.dismissPanel();
        }
    });
    headingRow->addWidget(close);
    column->addWidget(heading);

    auto *hairline = new QWidget(frame);
    hairline->setFixedHeight(1);
    hairline->setAttribute(Qt::WA_StyledBackground);
    hairline->setStyleSheet(QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                                           " stop:0 rgba(143, 217, 255, 160), stop:1 rgba(143, 217, 255, 0));"));
    auto *hairlineRow = new QHBoxLayout;
    hairlineRow->setContentsMargins(8, 0, 8, 0);
    hairlineRow->addWidget(hairline);
    column->addLayout(hairlineRow);

    // The body is keyed by the title, so a panel of another kind starts with fresh state.
    auto *body = new QWidget(frame);
    body->setObjectName(QStringLiteral("island-hud-panel-content-") + info.title);
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(8, 4, 8, 8);
    if (content) {
        bodyColumn->addWidget(content);
    }
    column->addWidget(body, 1);
    return frame;
}

void IslandHomeHud::showPanel(IslandHudPanelKind kind, const std::optional<QString> &target, QWidget *content)
{
    if (!_motion) {
        if (!_scheduler) {
            _scheduler = std::make_shared<async::QtScheduler>();
        }
        _motion = new IslandHudPanelMotion(_scheduler, _panel);
        _panelPlaced = false; // a new panel takes its size at once
        _panelSize.reset();
    }
    _selected = kind;
    _target = target;
    _dismissing = false;
    QWidget *frame = buildPanelFrame(kind, content);
    relayout(); // the panel's place first, so the frame arrives at its size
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
    updateRailSelection();
    _panel->raise();
}

void IslandHomeHud::dismissPanel()
{
    if (!_selected || !_motion || _dismissing) {
        return;
    }
    _dismissing = true;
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
    updateRailSelection();
    relayout();
}

void IslandHomeHud::clearPanel()
{
    if (_motion) {
        // Not deleted at once: this may run inside the motion's own end-of-exit callback.
        _motion->hide();
        _motion->setParent(nullptr);
        _motion->deleteLater();
        _motion = nullptr;
    }
    _panelPlaced = false;
    _panelSize.reset();
    _selected.reset();
    _target.reset();
    _dismissing = false;
    updateRailSelection();
    relayout();
}

void IslandHomeHud::setSignOut(std::function<void()> signOut)
{
    _actions.signOut = std::move(signOut);
}

void IslandHomeHud::setNotice(const QString &key, const QString &heading, const QString &detail)
{
    if (QPointer<QWidget> old = _notices.take(key)) {
        old->hide();
        old->deleteLater();
    }
    if (!heading.isEmpty()) {
        const auto theme = VantrelTheme::of(this);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *title = new QLabel(heading, content);
        title->setFont(theme->font(theme->textTheme.titleSmall));
        column->addWidget(title);
        if (!detail.isEmpty()) {
            auto *body = new QLabel(detail, content);
            body->setWordWrap(true);
            body->setFont(theme->font(theme->textTheme.bodyMedium));
            column->addWidget(body);
        }
        auto *notice = new VantrelHudSurface(content, VantrelHudSurfaceStyle::notice, QMargins(16, 12, 16, 12),
                                             _noticeLane);
        notice->setObjectName(QStringLiteral("island-hud-notice-") + key);
        notice->setAccessibleName(heading + (detail.isEmpty() ? QString() : QStringLiteral("。") + detail));
        addNotice(key, notice);
    }
    _noticeLane->adjustSize();
    relayout();
}

void IslandHomeHud::addNotice(const QString &key, QWidget *notice)
{
    // The voice-priority reminder stays last, the own-island offer just before it.
    QPointer<QWidget> next = key == kVoicePriorityNotice ? nullptr : _notices.value(kVoicePriorityNotice);
    if (key != kVoicePriorityNotice && key != kOwnIslandPrompt && _notices.value(kOwnIslandPrompt))
        next = _notices.value(kOwnIslandPrompt);
    const int index = next ? _noticeColumn->indexOf(next) : -1;
    _noticeColumn->insertWidget(index, notice);
    _notices.insert(key, notice);
}

void IslandHomeHud::setVoicePriorityNotice(std::function<void()> close)
{
    _closeVoicePriority = std::move(close);
    const bool shown = !_notices.value(kVoicePriorityNotice).isNull();
    if (shown == static_cast<bool>(_closeVoicePriority)) {
        return;
    }
    if (QPointer<QWidget> old = _notices.take(kVoicePriorityNotice)) {
        old->hide();
        old->deleteLater();
    }
    if (_closeVoicePriority) {
        const auto theme = VantrelTheme::of(this);
        auto *content = new QWidget;
        auto *row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto *icon = new QLabel(content);
        icon->setPixmap(VantrelIcons::icon(VantrelIcon::soundWave, QColor::fromRgba(kAccent), 18).pixmap(18, 18));
        row->addWidget(icon);
        auto *text = new QLabel(QStringLiteral("语音优先模式已减少非关键面板和场景渲染效果。"), content);
        text->setObjectName(QStringLiteral("island-voice-priority-notice-text"));
        text->setWordWrap(true);
        text->setFont(theme->font(theme->textTheme.bodySmall));
        row->addWidget(text, 1);
        auto *button = new QPushButton(QStringLiteral("关闭"), content);
        button->setObjectName(QStringLiteral("island-voice-priority-notice-close"));
        button->setFlat(true);
        connect(button, &QPushButton::clicked, this, [this] {
            if (const std::function<void()> close = _closeVoicePriority) {
                close();
            }
        });
        row->addWidget(button);
        auto *notice = new VantrelHudSurface(content, VantrelHudSurfaceStyle::notice, QMargins(8, 4, 8, 4), _noticeLane);
        notice->setObjectName(QStringLiteral("island-hud-notice-") + kVoicePriorityNotice);
        notice->setMaximumWidth(520);
        addNotice(kVoicePriorityNotice, notice);
    }
    _noticeLane->adjustSize();
    relayout();
}

void IslandHomeHud::setOwnIslandPrompt(QWidget *card)
{
    if (QPointer<QWidget> old = _notices.take(kOwnIslandPrompt)) {
        old->hide();
        old->deleteLater();
    }
    if (card) {
        card->setParent(_noticeLane);
        addNotice(kOwnIslandPrompt, card);
        card->installEventFilter(this);
    }
    _noticeLane->adjustSize();
    relayout();
}

QStringList IslandHomeHud::accountMenuLabels() const
{
    QStringList labels{QStringLiteral("设置")};
    if (_actions.openOps) {
        labels << QStringLiteral("后台");
    }
    if (_actions.openDiagnostics) {
        labels << QStringLiteral("诊断信息");
    }
    labels << (_actions.signOut ? QStringLiteral("退出登录") : QStringLiteral("正在退出…"));
    return labels;
}

void IslandHomeHud::chooseAccountEntry(const QString &value)
{
    const std::function<void()> *action = nullptr;
    if (value == QLatin1String("profile")) {
        action = &_actions.openSettings;
    } else if (value == QLatin1String("ops")) {
        action = &_actions.openOps;
    } else if (value == QLatin1String("diagnostics")) {
        action = &_actions.openDiagnostics;
    } else if (value == QLatin1String("signOut")) {
        action = &_actions.signOut;
    }
    if (action && *action) {
        const std::function<void()> run = *action; // the action may replace the HUD's own
        run();
    }
}
