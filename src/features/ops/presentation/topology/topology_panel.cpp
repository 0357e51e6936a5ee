/*
 * Builds the whole topology column from the controller's current state and hands it to a scroll
 * panel. Setting a controller subscribes to its change signal, and each change runs rebuild(),
 * which creates fresh widgets instead of updating the old ones. What must last longer than one
 * column lives outside it: the snapshot and the selected node in the controller, the open or
 * closed sections in a map keyed by object name. User actions go the other way: the refresh button
 * and a node selection call the controller through weak pointers, and the panel does not redraw by
 * itself after such a call.
 */
#include "features/ops/presentation/topology/topology_panel.h"

#include "design/theme/vantrel_text_scale.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/ops/presentation/topology/topology_graph.h"
#include "features/ops/presentation/topology/topology_resources.h"
#include "features/ops/presentation/topology/topology_style.h"
#include "features/ops/presentation/topology/topology_workspace.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"
#include "features/ops/presentation/views/ops_shared_views.h"
#include "features/ops/topology/presentation/controllers/topology_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Warnings use this fixed colour in every theme, while the other two severities take theirs from
// the colour scheme.
constexpr QRgb kAmber = 0xFFFFA000;

// The row and both labels are named after `key`: "topology-stale" also gives "topology-stale-icon"
// and "topology-stale-text". Keys have to differ within a column if a lookup by name is to find
// one particular widget.
QWidget *notice(const QString &text, OpsIconName icon, const QString &key, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *row = new QWidget(parent);
    row->setObjectName(key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(8);
    auto *glyph = new QLabel(row);
    glyph->setObjectName(key + QStringLiteral("-icon"));
    // A pixmap does not tell which icon it was drawn from, so the icon's number is kept beside it
    // as a dynamic property.
    glyph->setProperty("opsIcon", int(icon));
    // The variant colour is optional in the colour scheme, so the plain surface ink stands in when
    // it is unset.
    const QRgb ink = theme->colorScheme.onSurfaceVariant.value_or(theme->colorScheme.onSurface);
    glyph->setPixmap(opsIcon(icon, QColor::fromRgba(ink), 20).pixmap(20, 20));
    // Top alignment keeps the icon level with the first line when the text takes up several.
    layout->addWidget(glyph, 0, Qt::AlignTop);
    QLabel *label = opsText(text, theme->textTheme.bodyMedium, row);
    label->setObjectName(key + QStringLiteral("-text"));
    layout->addWidget(label, 1);
    return row;
}

QLabel *smallLine(const QString &text, const QString &key, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QLabel *label = opsText(text, theme->textTheme.bodySmall, parent);
    label->setObjectName(key);
    return label;
}

QWidget *legend(QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *body = opsColumn(parent, 0);
    body->layout()->setContentsMargins(16, 0, 16, 0);
    QList<QWidget *> badges;
    // The statuses are listed by hand, in display order; a status added to the enum gets a legend
    // badge only once it is added here too.
    for (const TopologyStatus status : {TopologyStatus::healthy, TopologyStatus::degraded, TopologyStatus::down,
                                        TopologyStatus::unknown, TopologyStatus::disabled})
        badges << topologyStatusBadge(status, std::nullopt, false, body);
    QWidget *row = opsWrapRow(badges, 12, body);
    row->setObjectName(QStringLiteral("topology-legend-badges"));
    body->layout()->addWidget(row);
    QLabel *note = opsText(QStringLiteral("进程在线、HTTPS 可达与业务成功分别判断。选中节点查看完整连接及观测来源。"),
                           theme->textTheme.bodyMedium, body);
    note->setContentsMargins(0, 8, 0, 8);
    body->layout()->addWidget(note);
    return body;
}

// How an incident's severity appears on its tile, with the colour already resolved against the
// theme.
struct Severity {
    QString label;
    OpsIconName icon;
    QColor color;
};

// The comparison is exact and case-sensitive. Any text other than "error" and "warning" ends in
// the information look, so an unfamiliar severity still gets a label, an icon and a colour.
Severity severityOf(const QString &severity, const VantrelTheme &theme)
{
    if (severity == u"error")
        return {QStringLiteral("异常"), OpsIconName::error, QColor::fromRgba(theme.colorScheme.error)};
    if (severity == u"warning")
        return {QStringLiteral("提醒"), OpsIconName::warning, QColor::fromRgba(kAmber)};
    return {QStringLiteral("信息"), OpsIconName::info,
            QColor::fromRgba(theme.colorScheme.onSurfaceVariant.value_or(theme.colorScheme.onSurface))};
}

} // namespace

// The scroll panel must exist before setController(), which can rebuild at once and put a column
// into it. A null controller equals the member's initial value, so the call then returns early and
// no column is built until a controller is set.
TopologyPanel::TopologyPanel(std::shared_ptr<TopologyController> controller, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("topology-panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new OpsScrollPanel(QStringLiteral("topology-panel-scroll"), this);
    layout->addWidget(_scroll);
    setController(std::move(controller));
}

// Passing the current controller again changes nothing, which avoids a second subscription and a
// needless rebuild. With null the panel only unsubscribes, because rebuild() returns before it
// touches the column.
void TopologyPanel::setController(std::shared_ptr<TopologyController> controller)
{
    if (controller == _controller)
        return;
    // Done before the pointer is replaced, so a former controller that someone else still holds
    // can no longer trigger rebuilds. On the first call the connection is a default one and
    // disconnecting it has no effect.
    disconnect(_changed);
    _controller = std::move(controller);
    if (_controller)
        _changed = connect(_controller.get(), &TopologyController::changed, this, [this] { rebuild(); });
    // Shows the new controller's state right away instead of waiting for its next change.
    rebuild();
}

// The object name is the key into the map, so a section has to be given the same key in every
// rebuild to get its state back. A name not yet in the map starts closed.
void TopologyPanel::remember(OpsExpandable *section)
{
    // The state is restored before the connection is made, so this call cannot write back into the
    // map. The lambda below carries its own copy of the name and does not read it from the section
    // later.
    section->setOpen(_open.value(section->objectName(), false));
    connect(section, &OpsExpandable::toggled, this, [this, key = section->objectName()](bool open) { _open[key] = open; });
}

// Works in display order: header, snapshot line, notices, progress, then either the empty text or
// the snapshot's sections. The scroll panel receives the column as the last step, so it is never
// given a half-built one.
void TopologyPanel::rebuild()
{
    if (!_controller)
        return;
    const auto theme = VantrelTheme::of(this);
    const TopologyController &controller = *_controller;
    const QDateTime now = controller.now();
    const bool stale = controller.stale();
    QWidget *column = opsColumn(this, 0);
    column->setMaximumWidth(maximumWidth);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());

    QList<QWidget *> header{opsText(QStringLiteral("服务拓扑"), theme->textTheme.headlineSmall, column, 1)};
    if (controller.snapshot()) {
        // An outdated snapshot says nothing certain about the present, so a stale one gets the
        // unknown badge even if its own status is healthy.
        QWidget *badge = topologyStatusBadge(stale ? TopologyStatus::unknown : controller.snapshot()->status, std::nullopt,
                                             true, column);
        badge->setObjectName(QStringLiteral("topology-overall"));
        header << badge;
    }
    QPushButton *refresh = opsButton(controller.loading() ? QStringLiteral("正在更新") : QStringLiteral("刷新拓扑"),
                                     OpsButtonKind::outlined, OpsIconName::refresh, column);
    refresh->setObjectName(QStringLiteral("topology-refresh"));
    // Disabled during loading, so a click here cannot ask for a second refresh on top of the
    // running one.
    refresh->setEnabled(!controller.loading());
    // The callbacks hold the controller weakly: widgets do not prolong its life, and a click after
    // it is gone does nothing. During a call the locked pointer keeps it alive, even if the panel
    // is given another controller meanwhile.
    const std::weak_ptr<TopologyController> weak = _controller;
    connect(refresh, &QPushButton::clicked, refresh, [weak] {
        if (const auto held = weak.lock())
            (void)held->refresh();
    });
    header << refresh;
    layout->addWidget(opsWrapRow(header, 16, column));
    layout->addSpacing(8);
    layout->addWidget(smallLine(controller.snapshot() ? QStringLiteral("快照 ") + topologyTime(controller.snapshot()->generatedAt)
                                                            + QStringLiteral(" · 前台每 15 秒更新")
                                                      : QStringLiteral("进入此标签后读取实际服务观测。"),
                                QStringLiteral("topology-snapshot-line"), column));
    if (stale && controller.snapshot())
        layout->addWidget(notice(QStringLiteral("观测已过期：当前显示上次快照，请刷新。"), OpsIconName::history,
                                 QStringLiteral("topology-stale"), column));
    // Independent of the snapshot, so a failure message can stand above the last data received.
    // Refused access gets the lock; every other message gets the offline icon.
    if (controller.message())
        layout->addWidget(notice(*controller.message(), controller.accessRevoked() ? OpsIconName::lock : OpsIconName::wifiOff,
                                 QStringLiteral("topology-message"), column));
    if (controller.loading()) {
        auto *progress = new VantrelProgressLine(
            {QColor::fromRgba(theme->colorScheme.primary),
             QColor::fromRgba(theme->colorScheme.primaryContainer.value_or(theme->colorScheme.surface))},
            column);
        progress->setObjectName(QStringLiteral("topology-progress"));
        progress->setFixedHeight(4);
        progress->setIndeterminate();
        layout->addSpacing(8);
        layout->addWidget(progress);
        layout->addSpacing(8);
    }
    // Cleared up front so that graph() and workspace() return null if this rebuild finds no
    // snapshot, rather than the workspace of the previous column.
    _workspace = nullptr;
    if (!controller.snapshot()) {
        // While loading, the progress line already accounts for the missing content. Otherwise
        // refused access comes first; without a message nothing has been observed yet, and with
        // one the topology counts as unavailable.
        if (!controller.loading()) {
            const QString text = controller.accessRevoked() ? QStringLiteral("需要有效的 Ops 权限")
                                 : !controller.message()    ? QStringLiteral("尚无服务观测")
                                                            : QStringLiteral("服务拓扑暂不可用");
            QLabel *empty = opsText(text, theme->textTheme.bodyLarge, column);
            empty->setObjectName(QStringLiteral("topology-empty"));
            empty->setAlignment(Qt::AlignCenter);
            empty->setContentsMargins(0, 32, 0, 32);
            layout->addWidget(empty);
        }
    } else {
        const TopologySnapshot &snapshot = *controller.snapshot();
        // The view holds the snapshot by value, so the workspace does not depend on the controller
        // keeping this one.
        TopologyView view{snapshot, now, stale, controller.selectedNodeId()};
        layout->addSpacing(16);
        layout->addWidget(smallLine(QStringLiteral("入口 → 家庭核心 → 外部能力 · 点选节点突出关联 · 虚线为未验证连接"),
                                    QStringLiteral("topology-lanes-line"), column));
        if (snapshot.nodes.isEmpty())
            layout->addWidget(notice(QStringLiteral("此快照没有可显示的节点。"), OpsIconName::info,
                                     QStringLiteral("topology-no-nodes"), column));
        // Worked out before `view` is moved into the workspace. A selected id counts only if this
        // snapshot contains the node; if the node has disappeared, the selection hint below is
        // shown again.
        const bool selected = view.selectedNodeId && snapshot.node(*view.selectedNodeId);
        auto *workspace = new TopologyWorkspace(std::move(view), VantrelTextScale::of(this), [weak](const QString &id) {
            if (const auto held = weak.lock())
                held->select(id);
        }, column);
        _workspace = workspace;
        layout->addWidget(workspace);
        auto *resources = new TopologyResourceSummary(snapshot, now, column);
        remember(resources->section());
        layout->addWidget(resources);
        layout->addSpacing(16);
        if (!selected)
            layout->addWidget(notice(QStringLiteral("选择节点查看检查时间、探测范围、延迟和实际指标。"), OpsIconName::touchApp,
                                     QStringLiteral("topology-select-hint"), column));
        layout->addSpacing(24);
        auto *statuses = new OpsExpandable({.title = QStringLiteral("状态说明与观测范围"),
                                            .key = QStringLiteral("topology-legend")},
                                           legend(column), column);
        remember(statuses);
        layout->addWidget(statuses);
        QLabel *heading = opsText(QStringLiteral("业务与运行事件 · ") + QString::number(snapshot.incidents.size()),
                                  theme->textTheme.titleMedium, column, 1);
        heading->setObjectName(QStringLiteral("topology-incidents-heading"));
        layout->addWidget(heading);
        layout->addWidget(opsText(QStringLiteral("事件记录与当前进程状态独立；历史编译失败不等于 Worker 已离线。"),
                                  theme->textTheme.bodyMedium, column));
        if (snapshot.incidents.isEmpty()) {
            QLabel *none = opsText(QStringLiteral("此快照未报告事件。"), theme->textTheme.bodyMedium, column);
            none->setObjectName(QStringLiteral("topology-incidents-none"));
            none->setContentsMargins(0, 8, 0, 8);
            layout->addWidget(none);
        }
        for (qsizetype i = 0; i < snapshot.incidents.size(); ++i) {
            const TopologyIncident &incident = snapshot.incidents[i];
            const Severity severity = severityOf(incident.severity, *theme);
            QLabel *detail = opsText(incident.detail, theme->textTheme.bodyMedium, column);
            detail->setAlignment(Qt::AlignLeft);
            detail->setContentsMargins(16, 16, 16, 16);
            // Two incidents may share a title, so the key is made from the position: the first
            // tile is "topology-incident-0".
            auto *tile = new OpsExpandable({.title = incident.title,
                                            .subtitle = severity.label + QStringLiteral(" · ") + topologyTime(incident.observedAt),
                                            .leading = severity.icon,
                                            .leadingColor = severity.color,
                                            .key = QStringLiteral("topology-incident-") + QString::number(i)},
                                           detail, column);
            remember(tile);
            auto *card = new QWidget(column);
            card->setObjectName(QStringLiteral("topology-incident-card"));
            card->setAttribute(Qt::WA_StyledBackground);
            // The id selector confines the border to the card; a rule without a selector would
            // also reach the widgets inside it.
            card->setStyleSheet(QStringLiteral("#topology-incident-card { border: 1px solid %1; border-radius: 12px; }")
                                    .arg(opsCssColor(theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline))));
            auto *cardLayout = new QVBoxLayout(card);
            cardLayout->setContentsMargins(0, 0, 0, 0);
            cardLayout->addWidget(tile);
            layout->addSpacing(4);
            layout->addWidget(card);
            layout->addSpacing(4);
        }
    }
    layout->addSpacing(24);
    // Wider than its maximum, the layout centres it.
    _scroll->setColumn(column);
}

// Null when the last rebuild had no snapshot, and also once the workspace is destroyed, since the
// member is a QPointer. Callers need to check the result and ask again after a rebuild.
TopologyGraph *TopologyPanel::graph() const
{
    return _workspace ? _workspace->graph() : nullptr;
}

TopologyWorkspace *TopologyPanel::workspace() const
{
    return _workspace.data();
}
