#pragma once

// What the island HUD lays over the scene besides its pieces.
//
// islandSceneVignette: the scene's faint vignette (deep blue at 8 % at the top, clear at 48 % of
// the height, pale sky blue at 6 % at the bottom), which the live scene lays over its frame.
//
// islandHudBackdrop: one layer between the scene and the HUD that lets every pointer event
// through: the soft shadows of the HUD's glass pieces, drawn whole (the HUD's input region is cut
// to its pieces and would clip them square).
//
// IslandHudDismissLayer: under an open side panel, the whole view as one tap target that closes
// the panel (for accessibility one button "收起菜单"); black at 12 % in compact, clear on desktop.
// Only taps are taken: the pointer's hover reaches what lies beneath the HUD (an occupancy
// badge's tooltip and mark), whose cursor the layer shows.
//
//   auto *backdrop = islandHudBackdrop(home);
//   backdrop->stackUnder(hud);

#include "features/island_scene_model/runtime/visuals/scene_view_wash.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class VantrelHudShadowLayer;

[[nodiscard]] SceneViewWash islandSceneVignette();
[[nodiscard]] VantrelHudShadowLayer *islandHudBackdrop(QWidget *parent);

class IslandHudDismissLayer final : public QWidget {
    Q_OBJECT

public:
    explicit IslandHudDismissLayer(std::function<void()> dismiss, QWidget *parent = nullptr);

    void setTinted(bool tinted);
    [[nodiscard]] bool isTinted() const { return _tinted; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Moves the forwarded hover to what lies under `global` beneath the HUD (none: off it).
    void hoverThrough(std::optional<QPointF> global);

    std::function<void()> _dismiss;
    QPointer<QWidget> _hovered;
    bool _tinted = false;
};
