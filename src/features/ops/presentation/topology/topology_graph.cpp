/*
 * Shows service nodes and their links either as a painted graph with cards placed on it or, when
 * topologyUsesCards() says so for the width and text scale, as a column of cards with folding
 * sections. A new view or text scale runs rebuild(), which discards the cards and makes new ones;
 * a resize does so only when the mode, or the width in card mode, changes. In graph mode
 * placeGraph() sets the cards and paintEvent() draws frame, captions and links, both from the same
 * snapshot and width. A click only calls _onSelect; the selection becomes visible once setView()
 * brings a view containing it.
 */
#include "features/ops/presentation/topology/topology_graph.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"
#include "features/ops/presentation/views/ops_shared_views.h"
#include "features/ops/topology/presentation/views/topology_layout.h"
#include "features/ops/presentation/topology/topology_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Pixel sizes of the strip of other nodes below the fixed area. otherRowHeight() and placeGraph()
// must add them up alike, or the lowest cards would fall outside the height reported to the
// layout.
constexpr int kOtherGap = 14;
constexpr int kOtherCaption = 24;
constexpr int kOtherCardHeight = 150;
constexpr int kOtherMinimumWidth = 180;

bool isRowId(const QString &id)
{
    return TopologyLayout::rowIds().contains(id);
}

// The links drawn while nothing is selected: web to edge, edge to api, and api to a row node.
// Direction matters, so a link from api to edge does not count.
bool onMainPath(const TopologyLink &link)
{
    return (link.from == u"web" && link.to == u"edge") || (link.from == u"edge" && link.to == u"api")
           || (link.from == u"api" && isRowId(link.to));
}

// Ids are tested before kinds, so a node called postgres gets the archive icon whatever its kind.
// Anything unmatched gets layers.
OpsIconName nodeIcon(const TopologyNode &node)
{
    if (node.id == u"api")
        return OpsIconName::hub;
    if (node.id == u"postgres" || node.id == u"backup")
        return OpsIconName::archive;
    if (node.id == u"web" || node.id == u"edge")
        return OpsIconName::visibility;
    if (node.kind == u"host")
        return OpsIconName::dashboard;
    if (node.kind == u"external")
        return OpsIconName::forkRight;
    return OpsIconName::layers;
}

// Tests for presence and not for zero: a latency of 0 reads "0.0 ms", 12.34 reads "12.3 ms", and
// only a missing one gives the text in none, taken as UTF-8.
QString latencyText(const std::optional<double> &latency, const char *none)
{
    return latency ? QString::number(*latency, 'f', 1) + QStringLiteral(" ms") : QString::fromUtf8(none);
}

} // namespace

// Everything shown is fixed from the view at construction. There is no way to update a card, so a
// changed view or selection needs a new one.
TopologyNodeCard::TopologyNodeCard(const TopologyNode &node, const TopologyView &view, bool cardsMode, bool featured,
                                   bool related, QWidget *parent)
    : QAbstractButton(parent), _selected(view.selectedNodeId == node.id), _featured(featured), _related(related)
{
    const auto theme = VantrelTheme::of(this);
    setObjectName(QStringLiteral("topology-node-") + node.id);
    // A click toggles the checked state by itself, but painting and the check icon follow
    // _selected, so the look changes only with the next view.
    setCheckable(true);
    setChecked(_selected);
    setCursor(Qt::PointingHandCursor);
    const bool expired = view.stale || node.isStale(view.now);
    const TopologyStatus status = topologyNodeStatus(node, view.now, view.stale);
    // The accessible name gathers what the card otherwise spreads over separate labels and badges,
    // including the expiry that applies when the whole view is stale or just this node.
    QString name = node.label + QStringLiteral("，") + topologyStatusLabel(status, node.probe) + QStringLiteral("，")
                   + topologyProbeLabel(node.probe);
    if (expired)
        name += QStringLiteral("，观测已过期或缺失");
    if (cardsMode)
        name += QStringLiteral("，选择后就近展开详情");
    setAccessibleName(name);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *head = new QHBoxLayout;
    head->setSpacing(8);
    const QColor iconColor = featured || related
                                 ? QColor::fromRgba(theme->colorScheme.primary)
                                 : QColor::fromRgba(theme->colorScheme.onSurfaceVariant.value_or(theme->colorScheme.onSurface));
    auto *icon = new QLabel(this);
    const int iconSize = featured ? 26 : 18;
    icon->setPixmap(opsIcon(nodeIcon(node), iconColor, iconSize).pixmap(iconSize, iconSize));
    head->addWidget(icon);
    VantrelTextStyle title = featured ? theme->textTheme.titleMedium : theme->textTheme.titleSmall;
    if (featured)
        title.weight = 700;
    head->addWidget(opsText(node.label, title, this, 1), 1);
    if (_selected) {
        auto *check = new QLabel(this);
        check->setPixmap(opsIcon(OpsIconName::checkCircle, QColor::fromRgba(theme->colorScheme.primary), 16).pixmap(16, 16));
        head->addWidget(check);
    }
    layout->addLayout(head);
    layout->addWidget(topologyStatusBadge(status, node.probe, false, this));
    if (const TopologyResource *resource = view.snapshot.resource(node.id))
        layout->addWidget(topologyResourceMeters(*resource, view.now, this));
    if (cardsMode)
        layout->addWidget(opsText(_selected ? QStringLiteral("详情已展开") : QStringLiteral("查看详情"),
                                  theme->textTheme.labelLarge, this, 1));
    layout->addStretch(1);
    // Mouse events pass through the labels and badges to the button, so a press anywhere on the
    // card counts as a click. This has to come last, because findChildren() sees only the children
    // made so far.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// QAbstractButton leaves painting entirely to its subclass. Selected and featured cards share the
// filled look with a border of 2; a related card gets only the primary border colour, at width 1.
void TopologyNodeCard::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    const auto &scheme = theme->colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool strong = _selected || _featured;
    const QColor fill = QColor::fromRgba(strong ? scheme.primaryContainer.value_or(scheme.surface) : scheme.surface);
    const QColor border = QColor::fromRgba(strong || _related ? scheme.primary : scheme.outlineVariant.value_or(scheme.outline));
    const double width = strong ? 2 : 1;
    painter.setPen(QPen(border, width));
    painter.setBrush(fill);
    // The pen is centred on the outline, so the rectangle shrinks by half its width, 1 for a
    // border of 2 and 0.5 for 1; otherwise the outer half would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), 16, 16);
}

// The details card belongs to parent and is a snapshot like the node cards. It shows the status,
// the facts that are known, and then the node's links.
QWidget *topologyDetails(const TopologyNode &node, const TopologyView &view, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("topology-details"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border on the card itself; a rule without a selector would also
    // reach the labels inside.
    card->setStyleSheet(QStringLiteral("#topology-details { border: 1px solid %1; border-radius: 16px; }")
                            .arg(opsCssColor(theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    QLabel *title = opsText(node.label + QStringLiteral(" · 观测详情"), theme->textTheme.titleMedium, card);
    title->setObjectName(QStringLiteral("topology-details-title"));
    layout->addWidget(title);
    layout->addWidget(topologyStatusBadge(topologyNodeStatus(node, view.now, view.stale), node.probe, false, card));
    layout->addWidget(opsText(node.summary, theme->textTheme.bodyMedium, card));
    if (node.probe == TopologyProbe::transport)
        layout->addWidget(opsText(QStringLiteral("HTTPS 可达仅证明传输链路；业务操作尚未由此验证。"),
                                  theme->textTheme.bodyMedium, card));
    if (view.stale || node.isStale(view.now))
        layout->addWidget(opsText(QStringLiteral("观测已过期或缺失，历史指标仅供参考。"), theme->textTheme.bodyMedium, card));
    // These four rows are present for any node. The metrics below are added only when they have a
    // value, so a restart count of 0 is still listed while a missing one leaves no row.
    QList<std::pair<QString, QString>> facts{
        {QStringLiteral("最近检查"), topologyTime(node.checkedAt)},
        {QStringLiteral("探测范围"), topologyProbeLabel(node.probe)},
        {QStringLiteral("观测来源"), topologySourceLabel(node.source)},
        {QStringLiteral("延迟"), latencyText(node.latencyMs, "尚无测量")}};
    const TopologyMetrics &m = node.metrics;
    if (m.cpuPercent)
        facts.append({QStringLiteral("CPU"), QString::number(*m.cpuPercent, 'f', 1) + u'%'});
    if (m.memoryUsedBytes)
        facts.append({QStringLiteral("已用内存"), topologyBytes(*m.memoryUsedBytes)});
    if (m.memoryTotalBytes)
        facts.append({QStringLiteral("总内存"), topologyBytes(*m.memoryTotalBytes)});
    if (m.uptimeSeconds)
        facts.append({QStringLiteral("运行时间"), topologyUptime(*m.uptimeSeconds)});
    if (m.restartCount)
        facts.append({QStringLiteral("重启次数"), QString::number(*m.restartCount)});
    if (m.version)
        facts.append({QStringLiteral("版本"), *m.version});
    if (m.lastSuccessAt)
        facts.append({QStringLiteral("最近备份成功"), topologyTime(m.lastSuccessAt)});
    layout->addSpacing(8);
    for (const auto &[label, value] : facts) {
        QLabel *valueLabel = opsText(value, theme->textTheme.bodyMedium, card);
        valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(opsWrapRow({opsText(label + QStringLiteral("："), theme->textTheme.labelLarge, card, 1), valueLabel},
                                     16, card));
    }
    layout->addWidget(opsDivider(card));
    layout->addWidget(opsText(QStringLiteral("关联连接"), theme->textTheme.titleSmall, card, 1));
    // A link may name a node that the snapshot does not hold; its bare id is then shown instead of
    // a label.
    const auto labelOf = [&](const QString &id) {
        const TopologyNode *found = view.snapshot.node(id);
        return found ? found->label : id;
    };
    // Lists links in either direction, also those with home that paintTopologyEdges() leaves out
    // of the drawing.
    for (const TopologyLink &link : view.snapshot.links) {
        if (link.from != node.id && link.to != node.id)
            continue;
        QWidget *row = opsColumn(card, 4);
        row->setObjectName(QStringLiteral("topology-connection"));
        row->layout()->setContentsMargins(0, 8, 0, 8);
        row->layout()->addWidget(opsText(labelOf(link.from) + QStringLiteral(" → ") + labelOf(link.to) + QStringLiteral(" · ")
                                             + link.label,
                                         theme->textTheme.bodyMedium, row));
        // An expired link is shown as unknown whatever status it carries, the same rule as for the
        // painted lines.
        const bool expired = link.isExpired(view.now, view.stale);
        row->layout()->addWidget(
            topologyStatusBadge(expired ? TopologyStatus::unknown : link.status, std::nullopt, false, row));
        row->layout()->addWidget(opsText(topologyEvidenceLabel(link.evidence) + QStringLiteral(" · ")
                                             + latencyText(link.latencyMs, "尚无延迟测量") + u'\n' + topologyTime(link.checkedAt),
                                         theme->textTheme.bodySmall, row));
        layout->addWidget(row);
    }
    return card;
}

// Draws the links between the given rectangles, which must be in the painter's coordinates. With a
// selection only its own links appear, without one only the main path. A link is skipped when
// either end has no rectangle, so nodes outside the layout get no lines.
void paintTopologyEdges(QPainter &painter, const TopologyView &view, const QHash<QString, QRectF> &rects,
                        const QColor &primary, const std::function<QColor(TopologyStatus)> &statusColor)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const std::optional<QString> &selected = view.selectedNodeId;
    for (const TopologyLink &link : view.snapshot.links) {
        // Tested before the selection, so these links stay undrawn even when home is selected.
        if (link.from == u"home" || link.to == u"home")
            continue;
        const bool related = selected && (*selected == link.from || *selected == link.to);
        if (selected ? !related : !onMainPath(link))
            continue;
        const auto from = rects.constFind(link.from);
        const auto to = rects.constFind(link.to);
        if (from == rects.constEnd() || to == rects.constEnd())
            continue;
        const bool expired = link.isExpired(view.now, view.stale);
        const TopologyStatus shown = expired ? TopologyStatus::unknown : link.status;
        // A related link of unknown status takes the primary colour, so that selecting a node
        // still makes its links stand out. Known statuses keep their own colour.
        QColor color = related && shown == TopologyStatus::unknown ? primary : statusColor(shown);
        color.setAlphaF(related ? 0.85f : 0.45f);
        QPen pen(color, related ? 2.0 : 1.3);
        pen.setCapStyle(Qt::FlatCap);
        // Links from web or into a row node run from bottom edge to top edge; the others run from
        // right edge to left edge.
        const bool vertical = link.from == u"web" || isRowId(link.to);
        QPainterPath path;
        QPointF end;
        if (vertical) {
            const QPointF start(from->center().x(), from->bottom());
            end = QPointF(to->center().x(), to->top());
            // The crossing lies halfway between the two cards: from (100, 80) to (300, 180) the
            // line drops to 130, goes across to 300, then drops to 180.
            const double middle = (start.y() + end.y()) / 2;
            path.moveTo(start);
            path.lineTo(start.x(), middle);
            path.lineTo(end.x(), middle);
            path.lineTo(end);
        } else {
            const QPointF start(from->right(), from->center().y());
            end = QPointF(to->left(), to->center().y());
            path.moveTo(start);
            // The bend lies 16 before the target: with its left edge at 460 the line turns at 444,
            // which leaves a straight piece for the arrowhead.
            path.lineTo(to->left() - 16, start.y());
            path.lineTo(to->left() - 16, end.y());
            path.lineTo(end);
        }
        const bool dashed = link.evidence == u"configured" || link.evidence == u"none" || expired;
        QPen line = pen;
        // Qt counts dash lengths in pen widths, so the division keeps dashes of 4 and gaps of 5
        // pixels for both widths; at 2.0 the pattern is 2 and 2.5.
        if (dashed)
            line.setDashPattern({4.0 / line.widthF(), 5.0 / line.widthF()});
        painter.setPen(line);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        // Back to the solid pen, as dashes would break up the short strokes of the arrowhead.
        painter.setPen(pen);
        if (vertical) {
            painter.drawLine(end, end + QPointF(-4, -6));
            painter.drawLine(end, end + QPointF(4, -6));
        } else {
            painter.drawLine(end, end + QPointF(-6, -4));
            painter.drawLine(end, end + QPointF(-6, 4));
        }
    }
}

TopologyGraph::TopologyGraph(Select onSelect, QWidget *parent) : QWidget(parent), _onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("topology-graph"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not ask heightForWidth(), and the height here
    // depends on the width in both modes.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TopologyGraph::setView(TopologyView view)
{
    _view = std::move(view);
    _hasView = true;
    rebuild();
}

// The scale takes part in choosing the mode, so it can switch between graph and cards at an
// unchanged width. Before the first view it is only stored.
void TopologyGraph::setTextScale(double textScale)
{
    _textScale = textScale;
    rebuild();
}

// Null for an id without a card. The pointer is good only until the next rebuild(), which replaces
// all cards.
TopologyNodeCard *TopologyGraph::card(const QString &nodeId) const
{
    return _cardsById.value(nodeId);
}

// Both ends of each matching link are added, so the selected node itself is in the set as soon as
// it has a link. Without a selection the set is empty.
QSet<QString> TopologyGraph::relatedIds() const
{
    QSet<QString> ids;
    if (!_view.selectedNodeId)
        return ids;
    for (const TopologyLink &link : _view.snapshot.links) {
        if (link.from == *_view.selectedNodeId || link.to == *_view.selectedNodeId) {
            ids.insert(link.from);
            ids.insert(link.to);
        }
    }
    return ids;
}

QList<TopologyNode> TopologyGraph::otherNodes() const
{
    QList<TopologyNode> others;
    for (const TopologyNode &node : _view.snapshot.nodes) {
        if (!TopologyLayout::isKnown(node.id))
            others.append(node);
    }
    return others;
}

// The other nodes share rows of equal cells at least kOtherMinimumWidth wide.
int TopologyGraph::otherRowHeight(int width) const
{
    const int count = int(otherNodes().size());
    if (count == 0)
        return 0;
    // Each cell but the last needs a gap of 16, hence the 16 added to both sides of the division.
    // Width 1000 gives 1016 / 196 = 5 per row, and 7 nodes then need (7 + 4) / 5 = 2 rows. The
    // early return above matters, since std::clamp must not get an upper bound below 1.
    const int perRow = std::clamp((width + 16) / (kOtherMinimumWidth + 16), 1, count);
    const int rows = (count + perRow - 1) / perRow;
    // For those 2 rows this is 14 + 24 + 10 + 300 + 16 = 364.
    return kOtherGap + kOtherCaption + 10 + rows * kOtherCardHeight + (rows - 1) * 16;
}

int TopologyGraph::heightForWidth(int width) const
{
    // The mode follows from the width asked about, not from _cards, because layouts also ask about
    // widths the widget does not have yet. The card column gives 0 while it does not exist.
    if (topologyUsesCards(width, _textScale))
        return _content ? _content->heightForWidth(width) : 0;
    return int(TopologyLayout::areaHeight) + otherRowHeight(width);
}

QSize TopologyGraph::sizeHint() const
{
    return QSize(1000, heightForWidth(width() > 0 ? width() : 1000));
}

void TopologyGraph::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool cards = topologyUsesCards(width(), _textScale);
    // Card columns have widths fixed when they were built, so in card mode a new width needs a
    // rebuild. The graph keeps its cards and only places them again, and a mere change of height
    // just stretches the card column.
    if (cards != _cards || (cards && width() != _builtWidth)) {
        rebuild();
        return;
    }
    if (!_cards) {
        placeGraph();
        updateGeometry();
    } else if (_content)
        _content->setGeometry(rect());
}

QWidget *TopologyGraph::cardGroup(const QList<TopologyNode> &nodes, bool paired, QWidget *parent)
{
    const QSet<QString> related = relatedIds();
    const int w = width();
    QList<QWidget *> columns;
    for (const TopologyNode &node : nodes) {
        QWidget *column = opsColumn(parent, 8);
        column->setObjectName(QStringLiteral("topology-card-group-") + node.id);
        auto *card = new TopologyNodeCard(node, _view, true, node.id == u"api", related.contains(node.id), column);
        // The id is captured by value, since node refers into a list that may be gone by the time
        // of the click.
        connect(card, &QAbstractButton::clicked, this, [this, id = node.id] { _onSelect(id); });
        _cardsById.insert(node.id, card);
        column->layout()->addWidget(card);
        const bool selected = _view.selectedNodeId == node.id;
        if (selected)
            column->layout()->addWidget(topologyDetails(node, _view, column));
        // Two unselected cards share a line: at 600 each gets (600 - 12) / 2 = 294. A selected one
        // takes the full width for its details, and below 280 all of them do.
        column->setFixedWidth(paired && !selected && w >= 280 ? (w - 12) / 2 : w);
        columns.append(column);
    }
    return opsWrapRow(columns, 12, parent);
}

void TopologyGraph::rebuild()
{
    // Hidden at once: until they are deleted, the old cards must not show beside the new ones.
    for (const auto &placed : std::as_const(_placed)) {
        if (placed) {
            placed->hide();
            // Deletion is deferred because a rebuild can start inside a card's own click, through
            // _onSelect and setView().
            placed->deleteLater();
        }
    }
    _placed.clear();
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    _content = nullptr;
    // Cleared before the early return, so card() never hands out a card that is about to be
    // deleted.
    _cardsById.clear();
    if (!_hasView)
        return;
    // resizeEvent() compares against the mode and width stored here to decide whether the cards
    // still fit.
    _cards = topologyUsesCards(width(), _textScale);
    _builtWidth = width();
    if (!_cards) {
        const QSet<QString> related = relatedIds();
        for (const TopologyNode &node : _view.snapshot.nodes) {
            auto *card = new TopologyNodeCard(node, _view, false, node.id == u"api", related.contains(node.id), this);
            connect(card, &QAbstractButton::clicked, this, [this, id = node.id] { _onSelect(id); });
            _cardsById.insert(node.id, card);
            _placed.append(card);
            // A child added to a parent already on screen stays hidden until shown. placeGraph()
            // must come after this loop, as it hides the cards that have no place.
            card->show();
        }
        placeGraph();
        updateGeometry();
        // The frame and links are painted by this widget and not by the cards, so they need their
        // own repaint.
        update();
        return;
    }
    const auto theme = VantrelTheme::of(this);
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(opsText(QStringLiteral("家庭主服务器"), theme->textTheme.titleMedium, content, 1));
    layout->addWidget(cardGroup(topologyOrderedNodes(_view.snapshot, {QStringLiteral("home"), QStringLiteral("api")}),
                                false, content));
    layout->addWidget(cardGroup(topologyOrderedNodes(_view.snapshot, TopologyLayout::rowIds()), true, content));
    // A section starts closed, yet its cards exist at once and can be found through card(). The
    // entry and external sections are made even when they hold no nodes.
    const auto section = [&](const QString &title, const QList<TopologyNode> &nodes, const QString &key) {
        QWidget *holder = opsColumn(content, 8);
        holder->setObjectName(key);
        QPushButton *toggle = opsButton(title, OpsButtonKind::text, OpsIconName::expandMore, holder);
        toggle->setObjectName(key + QStringLiteral("-toggle"));
        toggle->setCheckable(true);
        holder->layout()->addWidget(toggle);
        QWidget *body = cardGroup(nodes, true, holder);
        body->setVisible(false);
        holder->layout()->addWidget(body);
        // With body as context the connection ends when body is deleted. Opening or closing
        // changes the height, so the parent layout has to be told.
        connect(toggle, &QPushButton::toggled, body, [this, body](bool open) {
            body->setVisible(open);
            updateGeometry();
        });
        layout->addWidget(holder);
    };
    section(QStringLiteral("访问入口"), topologyOrderedNodes(_view.snapshot, TopologyLayout::entryIds()),
            QStringLiteral("topology-section-entry"));
    section(QStringLiteral("外部能力"), topologyOrderedNodes(_view.snapshot, TopologyLayout::externalIds()),
            QStringLiteral("topology-section-external"));
    const QList<TopologyNode> others = otherNodes();
    if (!others.isEmpty())
        section(QStringLiteral("运维辅助与回退"), others, QStringLiteral("topology-section-others"));
    // The content is not in a layout of this widget, so its size is set by hand here and in
    // resizeEvent().
    content->setGeometry(rect());
    content->show();
    _content = content;
    updateGeometry();
}

void TopologyGraph::placeGraph()
{
    const TopologyLayout layout(_view.snapshot, width());
    const QList<TopologyNode> others = otherNodes();
    const int count = int(others.size());
    // Must give the same count as otherRowHeight(). The 1 for an empty list keeps std::clamp
    // within its rules and the division below away from zero.
    const int perRow = count ? std::clamp((width() + 16) / (kOtherMinimumWidth + 16), 1, count) : 1;
    // Kept fractional so that the rows fill the width exactly: 1000 with 5 per row gives (1000 -
    // 64) / 5 = 187.2.
    const double share = (width() - 16.0 * (perRow - 1)) / perRow;
    int other = 0;
    for (const TopologyNode &node : _view.snapshot.nodes) {
        TopologyNodeCard *card = _cardsById.value(node.id);
        if (!card)
            continue;
        if (const auto rect = layout.nodes().constFind(node.id); rect != layout.nodes().constEnd()) {
            card->setGeometry(rect->toAlignedRect());
        } else if (!TopologyLayout::isKnown(node.id)) {
            // Other nodes are counted in snapshot order. With 5 per row the seventh has other = 6,
            // so it goes to row 1, column 1: 166 below the first row and 203.2 from the left.
            const int top = int(TopologyLayout::areaHeight) + kOtherGap + kOtherCaption + 10
                            + (other / perRow) * (kOtherCardHeight + 16);
            card->setGeometry(QRectF((other % perRow) * (share + 16), top, share, kOtherCardHeight).toAlignedRect());
            ++other;
        } else {
            card->hide(); // a known node without its row or column place
        }
    }
}

void TopologyGraph::paintEvent(QPaintEvent *)
{
    if (_cards || !_hasView)
        return;
    const auto theme = VantrelTheme::of(this);
    const auto &scheme = theme->colorScheme;
    // Computed anew from the same snapshot and width as in placeGraph(), so the lines meet the
    // cards. Cards are child widgets and therefore appear above everything painted here.
    const TopologyLayout layout(_view.snapshot, width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor primary = QColor::fromRgba(scheme.primary);
    QColor boxFill = primary;
    boxFill.setAlphaF(0.045f);
    QColor boxBorder = primary;
    boxBorder.setAlphaF(0.22f);
    painter.setPen(QPen(boxBorder, 1));
    painter.setBrush(boxFill);
    painter.drawRoundedRect(layout.core(), 20, 20);
    QFont title = font();
    title.setPixelSize(16);
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(primary);
    // drawText() takes the baseline, not the top, so part of the font height is added to the
    // wanted top: 14 for the 16 pixel title, 12 for the captions.
    painter.drawText(layout.core().topLeft() + QPointF(18, 18 + 14), QStringLiteral("家庭主服务器"));
    QFont caption = font();
    caption.setPixelSize(14);
    painter.setFont(caption);
    painter.setPen(QColor::fromRgba(scheme.onSurface));
    painter.drawText(QPointF(layout.entry().left(), 18 + 12), QStringLiteral("访问入口"));
    painter.drawText(QPointF(layout.external().left(), 18 + 12), QStringLiteral("外部能力"));
    QFont small = font();
    small.setPixelSize(12);
    painter.setFont(small);
    // These two captions sit at fixed heights from the widget's top and only follow core()
    // sideways, so a change to the vertical placing in TopologyLayout does not move them.
    painter.drawText(QPointF(layout.core().left() + 18, 192 + 12), QStringLiteral("业务核心"));
    painter.drawText(QPointF(layout.core().left() + 18, 378 + 12), QStringLiteral("数据与造景依赖"));
    paintTopologyEdges(painter, _view, layout.nodes(), primary,
                       [&theme](TopologyStatus status) { return topologyStatusColor(*theme, status); });
    if (!otherNodes().isEmpty()) {
        // Font and pen are set again because the small font is still active and
        // paintTopologyEdges() leaves its own pen behind.
        painter.setFont(caption);
        painter.setPen(QColor::fromRgba(scheme.onSurfaceVariant.value_or(scheme.onSurface)));
        // The baseline is 30 below the fixed area, inside the caption band that runs from 14 to
        // 38; the cards begin at 48.
        painter.drawText(QPointF(0, TopologyLayout::areaHeight + kOtherGap + 16), QStringLiteral("运维辅助与回退"));
    }
}
