#pragma once

// PointerInputExclusion and ExclusionAwareListener keep controls laid over a large pointer
// surface (the map's departure overlay, the scene canvas) from also moving that surface.
//
// PointerInputExclusion wraps a control; it is opaque to the pointer, so presses over it never
// reach widgets behind it. ExclusionAwareListener watches every pointer event delivered inside
// its subtree without consuming it, and ignores those whose target lies inside an exclusion
// that is its own descendant. A drag keeps the verdict of its press until the release; a drag
// that ends any other way (its release lands outside the subtree, a modal dialog blocks the
// window, the window loses activation, the listener is hidden or disabled) calls onCancel
// instead, so the next press takes a fresh verdict.
//
//   auto *listener = new ExclusionAwareListener({.onDown = [&](const PointerEventInfo &e) { … }});
//   new PointerInputExclusion(buttonRow, listener);

#include <QEvent>
#include <QPointF>
#include <QWidget>

#include <functional>

class PointerInputExclusion final : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of `child` (may be null for a plain opaque box).
    explicit PointerInputExclusion(QWidget *child = nullptr, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
};

enum class PointerHitBehavior {
    deferToChild, // only events whose target is a descendant
    opaque,       // also events on the listener itself
    translucent,  // as opaque; the listener never stops an event
};

struct PointerEventInfo final {
    QEvent::Type type; // QEvent::TouchCancel for onCancel
    QPointF position;  // in the listener's coordinates
    Qt::MouseButtons buttons;
    QPointF scrollDelta; // signals only
};

class ExclusionAwareListener final : public QWidget {
    Q_OBJECT

public:
    using Callback = std::function<void(const PointerEventInfo &)>;
    struct Options {
        PointerHitBehavior behavior = PointerHitBehavior::deferToChild;
        Callback onDown, onMove, onUp, onCancel, onHover, onSignal;
    };

    explicit ExclusionAwareListener(Options options, QWidget *parent = nullptr);
    ~ExclusionAwareListener() override;

    // Whether a press on `target` would be dropped: it lies inside an exclusion below this listener.
    [[nodiscard]] bool isExcluded(const QWidget *target) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void cancelDrag();
    [[nodiscard]] bool interruptsDrag(QObject *watched, QEvent::Type type) const;

    struct Delivery {
        QEvent::Type type = QEvent::None;
        quint64 timestamp = 0;
        QPointF globalPosition;
    };


    Options _options;
    bool _dragExcluded = false;
    bool _dragging = false;
    QPointF _dragPosition;
    Delivery _last;
};
