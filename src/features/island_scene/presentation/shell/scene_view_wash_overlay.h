#pragma once

// SceneViewWashOverlay: the view's wash (the island home's vignette) over what the shell shows
// when no game lays it with its own washes: the scene world's surface or its unavailable panel.
// It takes no input.
//
//   auto *overlay = new SceneViewWashOverlay(shell);
//   overlay->setWash(config.viewWash);

#include "features/island_scene_model/runtime/visuals/scene_view_wash.h"

#include <QWidget>

class SceneViewWashOverlay final : public QWidget {
public:
    explicit SceneViewWashOverlay(QWidget *parent = nullptr);

    void setWash(SceneViewWash wash);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SceneViewWash _wash;
};
