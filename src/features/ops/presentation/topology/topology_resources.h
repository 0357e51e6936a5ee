#pragma once

// TopologyResourceSummary: the modules' resource use under the graph: a warning naming the
// resources near their limits, then the collapsible "各模块资源占用" with one card per resource
// (two a row from 700 px) and the note on how the figures are measured.

#include "features/ops/topology/domain/topology.h"

#include <QList>
#include <QWidget>

class OpsExpandable;

class TopologyResourceSummary final : public QWidget {
    Q_OBJECT

public:
    TopologyResourceSummary(const TopologySnapshot &snapshot, const QDateTime &now, QWidget *parent);

    [[nodiscard]] OpsExpandable *section() const { return _section; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    OpsExpandable *_section;
    QList<QWidget *> _cards;
};

// "2.0" for 2 cores, "1.5" for 1.5: the shortest round-trip form with a digit after the point.
[[nodiscard]] QString topologyCores(double cores);
