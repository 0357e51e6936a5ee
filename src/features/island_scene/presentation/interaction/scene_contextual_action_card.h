#pragma once

// The card next to a selected scene object: a badge, the title and status, a close button and
// one action button. A press anywhere outside the card dismisses it like the close button.
// showSceneInteractionInfo is the information dialog of a show-info action.

#include "features/island_scene/interaction/scene_contextual_action.h"

#include <QWidget>

#include <functional>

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

// Modal: the title, the message and one button "关闭".
void showSceneInteractionInfo(QWidget *parent, const QString &message, const QString &title);
