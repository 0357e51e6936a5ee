#pragma once

// SceneGameView: the widget that shows a scene game. The game is attached while the view holds
// it (it loads on the first attachment), is sized with the view, paints in the view's paint
// event, and receives a tap-up for every left-button or touch release that did not travel.
//
//   auto *view = new SceneGameView(parent);
//   view->setGame(game.get());   // attached; view->setGame(nullptr) or destroying the view detaches

#include "features/island_scene_model/game/engine/scene_game.h"

#include <QPointF>
#include <QWidget>

#include <optional>

class SceneGameView final : public QWidget, public SceneRenderHost {
    Q_OBJECT

public:
    explicit SceneGameView(QWidget *parent = nullptr);
    ~SceneGameView() override;

    // Detaches the previous game first; the game must outlive its attachment or tell the view.
    void setGame(SceneGame *game);
    [[nodiscard]] SceneGame *game() const { return _game; }

    void requestRepaint() override { update(); }
    void gameDestroyed(SceneGame *game) override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SceneGame *_game = nullptr;
    std::optional<QPointF> _pressAt;
};
