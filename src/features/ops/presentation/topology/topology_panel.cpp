#include "features/ops/presentation/topology/topology_panel.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"
#include "features/ops/presentation/views/ops_shared_views.h"
#include "features/ops/topology/presentation/controllers/topology_controller.h"
#include "features/ops/presentation/topology/topology_graph.h"
#include "features/ops/presentation/topology/topology_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace {

QWidget *notice(const QString &text, OpsIconName icon, const QString &key, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *row = new QWidget(parent);
    row->setObjectName(key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto *glyph = new QLabel(row);
    glyph->setPixmap(opsIcon(icon, QColor::fromRgba(theme->colorScheme.error), 18).pixmap(18, 18));
    layout->addWidget(glyph);
    QLabel *label = opsText(text, theme->textTheme.bodyMedium, row);
    label->setObjectName(key + QStringLiteral("-text"));
    layout->addWidget(label, 1);
    return row;
}

QWidget *resourceSummary(const TopologySnapshot &snapshot, const QDateTime &now, int width, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *column = opsColumn(parent, 10);
    column->setObjectName(QStringLiteral("topology-resources"));
    column->layout()->addWidget(opsText(QStringLiteral("模块资源"), theme->textTheme.titleMedium, column, 1));
    int high = 0;
    QList<QWidget *> tiles;
    const int tileWidth = width >= 700 ? (width - 12) / 2 : width;
    for (const TopologyResource &resource : snapshot.resources) {
        high += resource.high(now) ? 1 : 0;
        QWidget *tile = opsColumn(column, 8);
        tile->setObjectName(QStringLiteral("topology-resource-") + resource.id);
        tile->layout()->setContentsMargins(14, 14, 14, 14);
        tile->layout()->addWidget(opsText(topologyResourceName(resource.id), theme->textTheme.titleSmall, tile, 1));
        tile->layout()->addWidget(topologyResourceMeters(resource, now, tile));
        const QString quota = resource.cpuLimitCores
                                  ? QStringLiteral("CPU限额 ") + (*resource.cpuLimitCores == std::floor(*resource.cpuLimitCores)
                                                                        ? QString::number(*resource.cpuLimitCores, 'f', 1)
                                                                        : QString::number(*resource.cpuLimitCores, 'g',
                                                                                          QLocale::FloatingPointShortest))
                                        + QStringLiteral(" vCPU")
                                  : QStringLiteral("CPU未设独立配额");
        tile->layout()->addWidget(opsText(topologyTime(resource.checkedAt) + QStringLiteral(" · ") + quota
                                              + QStringLiteral("\n内存限额：")
                                              + (resource.memoryTotalBytes ? topologyBytes(*resource.memoryTotalBytes)
                                                                           : QStringLiteral("暂无采样")),
                                          theme->textTheme.bodySmall, tile));
        tile->setFixedWidth(std::max(tileWidth, 200));
        tiles.append(tile);
    }
    QLabel *count = opsText(snapshot.resources.isEmpty()
                                ? QStringLiteral("暂无资源采样")
                                : QStringLiteral("接近上限 ") + QString::number(high) + QStringLiteral(" 项"),
                            theme->textTheme.bodyMedium, column, 1);
    count->setObjectName(QStringLiteral("topology-resources-high"));
    column->layout()->addWidget(count);
    column->layout()->addWidget(opsWrapRow(tiles, 12, column));
    column->layout()->addWidget(opsText(QStringLiteral("CPU占比按WSL2总算力计算；CPU额度按容器配置限额计算。主机内存条为总容量，模块内存条为容器限额。短时采样反映当前负载。"),
                                        theme->textTheme.bodySmall, column));
    return column;
}

QWidget *incidents(const TopologySnapshot &snapshot, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *column = opsColumn(parent, 8);
    column->setObjectName(QStringLiteral("topology-incidents"));
    column->layout()->addWidget(opsText(QStringLiteral("近期事件"), theme->textTheme.titleMedium, column, 1));
    if (snapshot.incidents.isEmpty())
        column->layout()->addWidget(opsText(QStringLiteral("暂无事件"), theme->textTheme.bodyMedium, column));
    for (const TopologyIncident &incident : snapshot.incidents) {
        const QString severity = incident.severity == u"error"     ? QStringLiteral("异常")
                                 : incident.severity == u"warning" ? QStringLiteral("提醒")
                                                                   : QStringLiteral("信息");
        column->layout()->addWidget(opsText(severity + QStringLiteral(" · ") + incident.title + u'\n' + incident.detail
                                                + u'\n' + topologyTime(incident.observedAt),
                                            theme->textTheme.bodyMedium, column));
    }
    return column;
}

} // namespace

TopologyPanel::TopologyPanel(std::shared_ptr<TopologyController> controller, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("topology-panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _scroll = new OpsScrollPanel(QStringLiteral("topology-panel-scroll"), this);
    layout->addWidget(_scroll);
    setController(std::move(controller));
}

void TopologyPanel::setController(std::shared_ptr<TopologyController> controller)
{
    if (controller == _controller)
        return;
    disconnect(_changed);
    _controller = std::move(controller);
    if (_controller)
        _changed = connect(_controller.get(), &TopologyController::changed, this, [this] { rebuild(); });
    rebuild();
}

void TopologyPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if ((event->size().width() >= detailsBesideWidth) != _besideBuilt)
        rebuild();
}

void TopologyPanel::rebuild()
{
    if (!_controller)
        return;
    const auto theme = VantrelTheme::of(this);
    const TopologyController &controller = *_controller;
    const QDateTime now = controller.now();
    const bool stale = controller.stale();
    QWidget *column = opsColumn(this, 12);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    QList<QWidget *> header{opsText(QStringLiteral("服务拓扑"), theme->textTheme.headlineSmall, column, 1)};
    if (controller.snapshot()) {
        QWidget *badge = topologyStatusBadge(stale ? TopologyStatus::unknown : controller.snapshot()->status, std::nullopt,
                                             true, column);
        badge->setObjectName(QStringLiteral("topology-overall"));
        header << badge;
    }
    QPushButton *refresh = opsButton(controller.loading() ? QStringLiteral("正在更新") : QStringLiteral("刷新拓扑"),
                                     OpsButtonKind::outlined, OpsIconName::refresh, column);
    refresh->setObjectName(QStringLiteral("topology-refresh"));
    refresh->setEnabled(!controller.loading());
    const std::weak_ptr<TopologyController> weak = _controller;
    connect(refresh, &QPushButton::clicked, refresh, [weak] {
        if (const auto held = weak.lock())
            (void)held->refresh();
    });
    header << refresh;
    layout->addWidget(opsWrapRow(header, 16, column));
    layout->addWidget(opsText(controller.snapshot() ? QStringLiteral("快照 ") + topologyTime(controller.snapshot()->generatedAt)
                                                          + QStringLiteral(" · 前台每 15 秒更新")
                                                    : QStringLiteral("进入此标签后读取实际服务观测。"),
                              theme->textTheme.bodySmall, column));
    if (stale && controller.snapshot())
        layout->addWidget(notice(QStringLiteral("观测已过期：当前显示上次快照，请刷新。"), OpsIconName::history,
                                 QStringLiteral("topology-stale"), column));
    if (controller.message())
        layout->addWidget(notice(*controller.message(), controller.accessRevoked() ? OpsIconName::lockOpen : OpsIconName::warning,
                                 QStringLiteral("topology-message"), column));
    _besideBuilt = width() >= detailsBesideWidth;
    if (!controller.snapshot()) {
        if (controller.accessRevoked())
            layout->addWidget(opsCenteredMessage(QStringLiteral("需要有效的 Ops 权限"), *controller.message(), column));
        else if (!controller.loading())
            layout->addWidget(opsText(QStringLiteral("暂无拓扑快照"), theme->textTheme.bodyMedium, column));
        layout->addStretch(1);
        _scroll->setColumn(column);
        return;
    }
    const TopologySnapshot &snapshot = *controller.snapshot();
    const TopologyView view{snapshot, now, stale, controller.selectedNodeId()};
    auto *graph = new TopologyGraph([weak](const QString &id) {
        if (const auto held = weak.lock())
            held->select(id);
    }, column);
    graph->setTextScale(QFontInfo(font()).pixelSize() / 14.0 > 18.0 / 14.0 ? QFontInfo(font()).pixelSize() / 14.0 : 1.0);
    graph->setView(view);
    _graph = graph;
    const TopologyNode *selected = view.selectedNodeId ? snapshot.node(*view.selectedNodeId) : nullptr;
    const bool cards = width() < 1000;
    if (selected && !cards && _besideBuilt) {
        auto *workspace = new QWidget(column);
        auto *row = new QHBoxLayout(workspace);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        graph->setParent(workspace);
        row->addWidget(graph, 1);
        QWidget *details = topologyDetails(*selected, view, workspace);
        details->setFixedWidth(420);
        row->addWidget(details, 0, Qt::AlignTop);
        layout->addWidget(workspace);
    } else {
        layout->addWidget(graph);
        if (selected && !cards)
            layout->addWidget(topologyDetails(*selected, view, column));
    }
    layout->addWidget(opsDivider(column));
    layout->addWidget(resourceSummary(snapshot, now, std::max(width() - 48, 200), column));
    layout->addWidget(opsDivider(column));
    layout->addWidget(incidents(snapshot, column));
    layout->addSpacing(24);
    layout->addStretch(1);
    _scroll->setColumn(column);
}

TopologyGraph *TopologyPanel::graph() const
{
    return _graph.data();
}
