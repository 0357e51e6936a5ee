#pragma once

// TopologyPanel: the "服务与资源" position over the topology controller: the header with the
// overall status and "刷新拓扑", notices for stale data, refused access and failures, the graph
// with the selected node's details (TopologyWorkspace), the modules' resource use, the status
// legend and the snapshot's incidents. Rebuilt on every change of the controller; its
// expandable sections keep their open or closed state across rebuilds.

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class OpsExpandable;
class OpsScrollPanel;
class TopologyController;
class TopologyGraph;
class TopologyWorkspace;

class TopologyPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 1760;

    explicit TopologyPanel(std::shared_ptr<TopologyController> controller, QWidget *parent = nullptr);

    void setController(std::shared_ptr<TopologyController> controller);
    [[nodiscard]] TopologyGraph *graph() const;
    [[nodiscard]] TopologyWorkspace *workspace() const;

private:
    void rebuild();
    // Opens `section` as it was last left and remembers where the user leaves it.
    void remember(OpsExpandable *section);

    std::shared_ptr<TopologyController> _controller;
    OpsScrollPanel *_scroll;
    QPointer<TopologyWorkspace> _workspace;
    QMetaObject::Connection _changed;
    QHash<QString, bool> _open;
};
