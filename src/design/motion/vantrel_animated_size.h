#pragma once

// VantrelAnimatedSize: holds one child at the top centre and animates its own height to the
// child's preferred height over VantrelMotion::duration of the given time with the size curve,
// clipping the child meanwhile; under reduced motion the height changes at once. Call
// updateSize() after the child's content changed (the child's LayoutRequest also triggers it).
//
// VantrelAnimatedPresence: shows a child with a key; a child with a new key enters over 160 ms
// (opacity v, scale 0.96 + 0.04 v about the top centre) inside an animated size of 160 ms. The
// same key keeps the current child and plays nothing.

#include "design/motion/vantrel_motion.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class ScaleOpacityEffect;

class VantrelAnimatedSize final : public QWidget {
    Q_OBJECT

public:
    explicit VantrelAnimatedSize(int durationMs, QWidget *parent = nullptr);

    // Takes ownership; replaces (and deletes) the previous child.
    void setChild(QWidget *child);
    [[nodiscard]] QWidget *child() const { return _child; }
    void updateSize();
    [[nodiscard]] int targetHeight() const { return _target; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int _durationMs;
    QPointer<QWidget> _child;
    int _target = 0;
    QVariantAnimation _height;
};

class VantrelAnimatedPresence final : public QWidget {
    Q_OBJECT

public:
    static constexpr int durationMs = 160;

    explicit VantrelAnimatedPresence(QWidget *parent = nullptr);

    // Takes ownership of `child`; with the current key it is deleted and nothing replays.
    void setChild(QWidget *child, const QString &key);
    [[nodiscard]] QWidget *child() const { return _size->child(); }
    [[nodiscard]] bool isEntering() const { return _entrance.state() == QAbstractAnimation::Running; }
    [[nodiscard]] int entrances() const { return _entrances; }

private:
    VantrelAnimatedSize *_size;
    QString _key;
    bool _hasChild = false;
    int _entrances = 0;
    QVariantAnimation _entrance;
    QPointer<ScaleOpacityEffect> _effect;
};
