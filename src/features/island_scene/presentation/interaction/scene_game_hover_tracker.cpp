/*
 * Feeds a view's pointer moves into the game's hover state and turns each reported change into a
 * cursor, a repaint and a listener call, in that order. The events are only observed, never
 * consumed.
 */
#include "features/island_scene/presentation/interaction/scene_game_hover_tracker.h"

#include <QEvent>
#include <QMouseEvent>

SceneGameHoverTracker::SceneGameHoverTracker(QWidget *view, SceneGameInteraction &interaction, Listener listener)
    : QObject(view)
    , _view(view)
    , _interaction(interaction)
    , _listener(std::move(listener))
{
    // Without tracking, Qt sends moves only while a button is held.
    _view->setMouseTracking(true);
    _view->installEventFilter(this);
}

SceneGameHoverTracker::~SceneGameHoverTracker()
{
    // The tracker is the view's child, so it can be deleted while the view is being destroyed.
    if (_view) {
        _view->removeEventFilter(this);
    }
}

bool SceneGameHoverTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _view) {
        if (event->type() == QEvent::MouseMove) {
            apply(_interaction.updateHover(static_cast<QMouseEvent *>(event)->position()));
        } else if (event->type() == QEvent::Leave) {
            apply(_interaction.clearHover());
        }
    }
    return false;
}

void SceneGameHoverTracker::apply(const SceneInteractiveHoverTransition &transition)
{
    if (!transition.changed()) {
        return;
    }
    _view->setCursor(transition.current ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _view->update();
    if (_listener) {
        _listener(transition);
    }
}
