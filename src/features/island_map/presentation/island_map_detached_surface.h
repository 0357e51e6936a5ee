#pragma once

// Stands where the map's canvas was while the map has given the render surface up: the travel
// picture over its sea, or the plain sea.

#include "shared/scene/scene_visual_palette.h"

#include <QWidget>

#include <functional>
#include <memory>

class IslandTravelVisual;

class IslandMapDetachedSurface final : public QWidget {
    Q_OBJECT

public:
    IslandMapDetachedSurface(SceneColor sea, QWidget *parent);

    void setVisual(std::shared_ptr<IslandTravelVisual> visual);
    // After each painted frame.
    std::function<void()> onPainted;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SceneColor _sea;
    std::shared_ptr<IslandTravelVisual> _visual;
};
