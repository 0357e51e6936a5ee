#pragma once

// IslandHudResizeHandle: one invisible drag handle of the resizable content-room panel. The
// panel's right edge stays put, so the handles report growth: the left edge reports (-dx, 0), the
// bottom edge (0, dy) and the bottom-left corner (-dx, dy). A drag that ends in any way (release,
// lost grab, hidden handle) reports its end, so the size is stored and the resizing state ends.

#include <QPoint>
#include <QSizeF>
#include <QWidget>

#include <functional>

class IslandHudResizeHandle final : public QWidget {
    Q_OBJECT

public:
    enum class Edge { left, bottom, bottomLeftCorner };
    struct Callbacks {
        std::function<void()> start;
        std::function<void(QSizeF delta)> resize;
        std::function<void()> end;
    };

    static constexpr int edgeThickness = 12;
    static constexpr int cornerSize = 22;
    static constexpr int edgeTopInset = 58;
    static constexpr int edgeEndInset = 14;

    IslandHudResizeHandle(Edge edge, Callbacks callbacks, QWidget *parent = nullptr);
    ~IslandHudResizeHandle() override;

    [[nodiscard]] Edge edge() const { return _edge; }
    [[nodiscard]] bool isDragging() const { return _dragging; }
    // Where the handle lies over a panel occupying `panel` (in the same coordinates).
    [[nodiscard]] QRect placementFor(const QRect &panel) const;
    // The growth that a pointer movement by `movement` asks for.
    [[nodiscard]] QSizeF deltaFor(QPoint movement) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void finish();

    Edge _edge;
    Callbacks _callbacks;
    bool _dragging = false;
    QPoint _last;
};
