#pragma once

// TopologyWorkspace: the graph and the selected node's details. From 1480 px the details stand
// beside the graph in a 330 × 610 scrolling box, else under it; where the graph lists cards it
// shows the details under the selected card itself, and the workspace adds none.

#include "features/ops/presentation/topology/topology_graph.h"

#include <QPointer>
#include <QWidget>

class QBoxLayout;

class TopologyWorkspace final : public QWidget {
    Q_OBJECT

public:
    static constexpr int detailsBesideWidth = 1480;
    static constexpr int boxWidth = 330;
    static constexpr int boxHeight = 610;
    static constexpr int boxGap = 20;

    enum class Details { none, beside, below, inGraph };

    TopologyWorkspace(TopologyView view, double textScale, TopologyGraph::Select onSelect, QWidget *parent);

    [[nodiscard]] TopologyGraph *graph() const { return _graph; }
    [[nodiscard]] Details details() const { return _details; }
    // Where the selected node's details go at `width`: the graph's own card decision settles
    // whether they are its to show.
    [[nodiscard]] static Details detailsFor(int width, double textScale, bool selected);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(Details details);

    TopologyView _view;
    double _textScale;
    TopologyGraph *_graph;
    QBoxLayout *_layout;
    QPointer<QWidget> _shown;
    Details _details = Details::none;
};
