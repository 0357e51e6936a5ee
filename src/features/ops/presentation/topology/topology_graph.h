#pragma once

// TopologyGraph: a snapshot drawn in three lanes (entry, the home server's box, outside
// capabilities) with the connections between the cards, or, below 1000 px or with large text,
// as grouped card lists with the selected node's details under its card. Selecting a node shows
// only its connections; without a selection the main path is drawn. Nodes the lanes do not know
// are listed under "运维辅助与回退".

#include "features/ops/topology/domain/topology.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

struct TopologyView {
    TopologySnapshot snapshot;
    QDateTime now;
    bool stale = false;
    std::optional<QString> selectedNodeId;
};

// One node: icon and label, its status, its resource meters; a button as a whole.
class TopologyNodeCard final : public QAbstractButton {
    Q_OBJECT

public:
    TopologyNodeCard(const TopologyNode &node, const TopologyView &view, bool cardsMode, bool featured, bool related,
                     QWidget *parent);

    [[nodiscard]] bool isRelated() const { return _related; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _selected;
    bool _featured;
    bool _related;
};

// The node's observation details and its connections.
[[nodiscard]] QWidget *topologyDetails(const TopologyNode &node, const TopologyView &view, QWidget *parent);

class TopologyGraph final : public QWidget {
    Q_OBJECT

public:
    using Select = std::function<void(const QString &nodeId)>;

    TopologyGraph(Select onSelect, QWidget *parent = nullptr);

    void setView(TopologyView view);
    // Cards below 1000 px or with text scaled beyond 18/14; `textScale` is the user's scaling.
    void setTextScale(double textScale);
    [[nodiscard]] bool usesCards() const { return _cards; }
    [[nodiscard]] TopologyNodeCard *card(const QString &nodeId) const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void placeGraph();
    QWidget *cardGroup(const QList<TopologyNode> &nodes, bool paired, QWidget *parent);
    [[nodiscard]] QSet<QString> relatedIds() const;
    [[nodiscard]] QList<TopologyNode> otherNodes() const;
    [[nodiscard]] int otherRowHeight(int width) const;

    Select _onSelect;
    TopologyView _view;
    bool _hasView = false;
    double _textScale = 1;
    bool _cards = false;
    int _builtWidth = -1;
    QHash<QString, QPointer<TopologyNodeCard>> _cardsById;
    QPointer<QWidget> _content; // cards mode
    QList<QPointer<QWidget>> _placed; // graph mode
};

// Paints the connections of the graph area: `rects` are the known nodes' rectangles.
void paintTopologyEdges(QPainter &painter, const TopologyView &view, const QHash<QString, QRectF> &rects,
                        const QColor &primary, const std::function<QColor(TopologyStatus)> &statusColor);
