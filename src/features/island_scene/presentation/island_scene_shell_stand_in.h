#pragma once

#include "features/island_scene/presentation/island_scene_widget.h"

#include <QWidget>

// The scene surface until the live shell is mounted here: the sea and the island's outline in
// the day palette, with the island's name. It takes the shell's inputs and draws nothing else.
class IslandSceneShellStandIn final : public QWidget {
    Q_OBJECT

public:
    IslandSceneShellStandIn(const IslandSceneShellInputs &inputs, QWidget *parent = nullptr);

    [[nodiscard]] const IslandSceneShellInputs &inputs() const { return _inputs; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    IslandSceneShellInputs _inputs;
};
