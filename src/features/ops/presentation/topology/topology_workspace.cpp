/*
 * Shows the graph and moves the selected node's details around it as the width changes. Each
 * resize asks detailsFor for the place, and arrange rebuilds the details only when that place
 * differs from the current one. The view is fixed at construction.
 */
#include "features/ops/presentation/topology/topology_workspace.h"

#include "design/controls/vantrel_scroll_area.h"
#include "features/ops/topology/presentation/views/topology_layout.h"

#include <QBoxLayout>
#include <QResizeEvent>

TopologyWorkspace::TopologyWorkspace(TopologyView view, double textScale, TopologyGraph::Select onSelect, QWidget *parent)
    : QWidget(parent), _view(std::move(view)), _textScale(textScale), _graph(new TopologyGraph(std::move(onSelect), this)),
      _layout(new QBoxLayout(QBoxLayout::TopToBottom, this))
{
    setObjectName(QStringLiteral("topology-workspace"));
    _layout->setContentsMargins(0, 0, 0, 0);
    _graph->setTextScale(textScale);
    _graph->setView(_view);
    _layout->addWidget(_graph, 1);
}

// Beside needs both a wide workspace and a graph that still avoids cards in what remains: at 1480
// px that is 1480 - 330 - 20 = 1130 px. If either fails, the full width decides between the
// graph's own cards and a place below.
TopologyWorkspace::Details TopologyWorkspace::detailsFor(int width, double textScale, bool selected)
{
    if (!selected)
        return Details::none;
    if (width >= detailsBesideWidth && !topologyUsesCards(width - boxWidth - boxGap, textScale))
        return Details::beside;
    return topologyUsesCards(width, textScale) ? Details::inGraph : Details::below;
}

void TopologyWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The id may name a node that the snapshot does not hold; that counts as no selection.
    const TopologyNode *selected = _view.selectedNodeId ? _view.snapshot.node(*_view.selectedNodeId) : nullptr;
    const Details wanted = detailsFor(event->size().width(), _textScale, selected != nullptr);
    if (wanted != _details)
        arrange(wanted);
}

void TopologyWorkspace::arrange(Details details)
{
    _details = details;
    // Hidden at once, since deleteLater takes effect only back in the event loop and the old
    // details would show until then.
    if (_shown) {
        _layout->removeWidget(_shown);
        _shown->hide();
        _shown->deleteLater();
    }
    _shown = nullptr;
    const TopologyNode *selected = _view.selectedNodeId ? _view.snapshot.node(*_view.selectedNodeId) : nullptr;
    if (details == Details::beside && selected) {
        _layout->setDirection(QBoxLayout::LeftToRight);
        _layout->setSpacing(boxGap);
        auto *box = new VantrelScrollArea(this);
        box->setObjectName(QStringLiteral("topology-details-box"));
        box->setFixedSize(boxWidth, boxHeight);
        box->setContent(topologyDetails(*selected, _view, box));
        _layout->addWidget(box, 0, Qt::AlignTop);
        _shown = box;
    } else {
        // Below, inGraph and none all use the vertical layout; only below adds a widget to it.
        _layout->setDirection(QBoxLayout::TopToBottom);
        _layout->setSpacing(16);
        if (details == Details::below && selected) {
            QWidget *below = topologyDetails(*selected, _view, this);
            _layout->addWidget(below);
            _shown = below;
        }
    }
    updateGeometry();
}
