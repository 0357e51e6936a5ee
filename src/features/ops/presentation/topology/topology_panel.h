#pragma once

// TopologyPanel: the "服务与资源" position over the topology controller: the header with the
// overall status and "刷新拓扑", notices for stale data, refused access and failures, the graph
// with the selected node's details (beside it from 1480 px, else below), the modules' resource
// use and the snapshot's incidents. Rebuilt on every change of the controller.

#include <QPointer>
#include <QWidget>

#include <memory>

class OpsScrollPanel;
class TopologyController;
class TopologyGraph;

class TopologyPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int detailsBesideWidth = 1480;

    explicit TopologyPanel(std::shared_ptr<TopologyController> controller, QWidget *parent = nullptr);

    void setController(std::shared_ptr<TopologyController> controller);
    [[nodiscard]] TopologyGraph *graph() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();

    std::shared_ptr<TopologyController> _controller;
    OpsScrollPanel *_scroll;
    QPointer<TopologyGraph> _graph;
    QMetaObject::Connection _changed;
    bool _besideBuilt = false;
};
