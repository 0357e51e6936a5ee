#pragma once

// The card next to a selected scene object: a badge, the title and status, a close button and
// one action button. A press anywhere outside the card dismisses it like the close button.
// showSceneInteractionInfo is the information dialog of a show-info action.

#include "features/island_scene/interaction/scene_contextual_action.h"

#include <QPointer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QToolButton;

class SceneContextualActionCard final : public QWidget {
    Q_OBJECT

public:
    SceneContextualActionCard(SceneContextualActionPresentation presentation, std::function<void()> onActivate,
                              std::function<void()> onDismiss, QWidget *parent = nullptr);
    ~SceneContextualActionCard() override;

    [[nodiscard]] const SceneContextualActionPresentation &presentation() const { return _presentation; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SceneContextualActionPresentation _presentation;
    std::function<void()> _onActivate;
    std::function<void()> _onDismiss;
};

// The design system's dialog, window-modal over the context's window: the title, the message and
// one button "关闭" (Escape closes it too). Ends once it is closed, or when the context goes first.
QCoro::Task<void> showSceneInteractionInfo(QPointer<QWidget> context, QString message, QString title);
