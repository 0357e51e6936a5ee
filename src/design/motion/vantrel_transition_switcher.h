#pragma once

// VantrelTransitionSwitcher: shows one child; replacing it by a child of another key fades and
// slides the new one in (forward, 260 ms, emphasised entrance) while the old one fades out
// (reverse, 160 ms, accelerate exit) and is deleted when its animation ends. The axis chooses
// the slide: vertical from 2.5 % of the height below, horizontal from 3.5 % of the width to the
// right, none only fades; the first child is shown at once. Under reduced motion the children
// are swapped at once. The router places pages in one; every child fills the switcher, the
// outgoing one drawn below.

#include "design/motion/vantrel_motion.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

class VantrelTransitionSwitcher final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        VantrelMotionAxis axis = VantrelMotionAxis::vertical;
        int forwardMs = 260;
        int reverseMs = 160;
    };

    explicit VantrelTransitionSwitcher(QWidget *parent = nullptr) : VantrelTransitionSwitcher(Options{}, parent) {}
    explicit VantrelTransitionSwitcher(Options options, QWidget *parent = nullptr);

    // Takes ownership of `child`. The same key keeps the current child (and deletes `child`).
    // With `animated` false the new child replaces the current one at once, as a different view
    // would, rather than as the next state of the same one.
    void setChild(QWidget *child, const QString &key, bool animated = true);

    // The current child now stands for `key`: it shows what a child of that key would.
    void rekey(const QString &key) { _key = key; }

    [[nodiscard]] QWidget *currentChild() const { return _current; }
    [[nodiscard]] const QString &currentKey() const { return _key; }
    // Children still fading out.
    [[nodiscard]] int outgoingCount() const;
    [[nodiscard]] static QPointF slideOffset(VantrelMotionAxis axis);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void animate(QWidget *child, bool forward);

    Options _options;
    QPointer<QWidget> _current;
    QString _key;
};
