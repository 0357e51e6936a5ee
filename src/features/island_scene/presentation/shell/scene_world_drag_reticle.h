#pragma once

// SceneWorldDragReticle: the 24 × 24 ring of build mode over the scene world, green where the page
// took the cell under the pointer and red where it refused it. It lets every pointer event through.
//
//   auto *reticle = new SceneWorldDragReticle(shell);
//   reticle->showAt(centre, /*valid=*/true);

#include <QWidget>

class SceneWorldDragReticle final : public QWidget {
    Q_OBJECT

public:
    static constexpr int side = 24;

    explicit SceneWorldDragReticle(QWidget *parent);

    // Centred on `centre` (local to the parent).
    void showAt(QPointF centre, bool valid);
    [[nodiscard]] bool valid() const { return _valid; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _valid = false;
};
