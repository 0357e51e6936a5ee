#include "features/island_home/presentation/island_home_hud.h"

#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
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
    auto *frameContent = new QWidget;
    frameContent->setObjectName(QStringLiteral("island-hud-right-panel"));
    auto *frameColumn = new QVBoxLayout(frameContent);
    frameColumn->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    _panelTitle = new QLabel(frameContent);
    _panelTitle->setObjectName(QStringLiteral("island-hud-panel-title"));
    const auto theme = VantrelTheme::of(parent);
    _panelTitle->setFont(theme->font(theme->textTheme.titleMedium));
    header->addWidget(_panelTitle, 1);
    auto *close = hudButton(QStringLiteral("island-hud-panel-close"), QStringLiteral("关闭"), VantrelIcon::back,
                            frameContent);
    connect(close, &QToolButton::clicked, this, [this] {
        if (_actions.dismissPanel) {
            _actions.dismissPanel();
        }
    });
    header->addWidget(close);
    frameColumn->addLayout(header);
    _panelBody = new QVBoxLayout;
    frameColumn->addLayout(_panelBody, 1);
    auto *frameSurface = new VantrelHudSurface(frameContent, VantrelHudSurfaceStyle::panel, QMargins(16, 12, 16, 16));
    auto *panelLayout = new QVBoxLayout(_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(frameSurface);
    _panel->hide();
    relayout();
}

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
    if (_selected) {
        if (m.compact) {
            const int bottom = height() - 12;
            const int available = std::max(0, bottom - (lane.bottom() + 1 + 8));
            const int h = std::min(available, std::max(_panel->sizeHint().height(), 320));
            panel = QRect(12, bottom - h, std::max(0, width() - 24), h);
        } else {
            const QRectF column = *m.desktopPanelRect;
            const double cap = _selected == IslandHudPanelKind::build ? 280 : 560;
            const bool contentRoom =
                _selected == IslandHudPanelKind::textChat || _selected == IslandHudPanelKind::musicRoom;
            panel = toRect(*m.desktopPanelFor(false, contentRoom ? column.height() : std::min(column.height(), cap),
                                              std::nullopt));
        }
        _panel->setGeometry(panel);
    }
    _panel->setVisible(_selected.has_value());

    // Notices: at noticeTop, never wider than the room left of the rail (and of the open panel).
    const double noticeWidth =
        m.noticeWidthBefore(_selected && !m.compact ? std::optional<double>(panel.left()) : std::nullopt);
    const int noticeHeight = _notices.isEmpty() ? 0 : _noticeLane->sizeHint().height();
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
        it.value()->setChecked(_selected == it.key());
    }
}

void IslandHomeHud::showPanel(IslandHudPanelKind kind, QWidget *content)
{
    if (_panelContent) {
        _panelContent->deleteLater();
        _panelContent->hide();
    }
    _selected = kind;
    _panelTitle->setText(islandHudPanelKindInfo(kind).title);
    _panelContent = content;
    if (content) {
        _panelBody->addWidget(content);
    }
    updateRailSelection();
    relayout();
    _panel->raise();
}

void IslandHomeHud::clearPanel()
{
    if (_panelContent) {
        _panelContent->hide();
        _panelContent->deleteLater();
    }
    _selected.reset();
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
    // The voice-priority reminder stays last.
    const QPointer<QWidget> reminder = _notices.value(kVoicePriorityNotice);
    const int index = reminder && key != kVoicePriorityNotice ? _noticeColumn->indexOf(reminder) : -1;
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
