#pragma once

// Hover over a shown scene game: every pointer move over the view hit-tests the game's
// normal-mode index and sets the hovered object; leaving the view clears it. The view repaints
// when the hovered object changes, and the listener hears of it (for the pointer cursor).

#include "features/island_scene/interaction/scene_game_interaction.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class SceneGameHoverTracker final : public QObject {
    Q_OBJECT

public:
    using Listener = std::function<void(const SceneInteractiveHoverTransition &)>;

    // The interaction must outlive the tracker.
    SceneGameHoverTracker(QWidget *view, SceneGameInteraction &interaction, Listener listener = {});
    ~SceneGameHoverTracker() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply(const SceneInteractiveHoverTransition &transition);

    QPointer<QWidget> _view;
    SceneGameInteraction &_interaction;
    Listener _listener;
};
