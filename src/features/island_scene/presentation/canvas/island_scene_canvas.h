#pragma once

// IslandSceneCanvas: the view that fills the island's scene area. It stacks, bottom to top: the
// deep-water background of the scene's palette, the renderer (the live scene shell), the
// controls kept between the HUD's insets (the scene's notices and retry: below the HUD's top
// lane and notice lane, left of an open side panel, scrolling when the room is short), the panel
// centred along the bottom of the free area, and overlays that follow a scene target (placed by
// their owner from the HUD's obstacles). It decides nothing beyond layout and visibility; the HUD
// tells it what to keep clear of through setHudViewportLayout.
//
//   auto *canvas = new IslandSceneCanvas(this);
//   canvas->setRenderer(shell);
//   canvas->setTopControls(notices);
//   connect(hud, &IslandHomeHud::viewportLayoutChanged, canvas, &IslandSceneCanvas::setHudViewportLayout);

#include "design/hud/vantrel_hud_viewport_layout.h"
#include "design/widgets/coalesced_call.h"
#include "features/island_scene/canvas/scene_canvas_layout.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class VantrelScrollArea;

class IslandSceneCanvas final : public QWidget {
    Q_OBJECT

public:
    static constexpr QRgb releasedDeepWater = 0xFF315F68;

    // Where an overlay that follows a scene target stands, from the canvas size, the HUD and its
    // own size.
    using Placement = std::function<QRect(QSize canvas, const VantrelHudViewportLayout &hud, QSize overlay)>;

    explicit IslandSceneCanvas(QWidget *parent = nullptr);
    ~IslandSceneCanvas() override;

    // Takes ownership; the previous renderer goes once its events are done.
    void setRenderer(QWidget *renderer);
    [[nodiscard]] QWidget *renderer() const { return _renderer; }
    void setBackground(QColor deepWater);
    [[nodiscard]] QColor background() const { return _background; }

    void setHudViewportLayout(const VantrelHudViewportLayout &layout);
    [[nodiscard]] const VantrelHudViewportLayout &hudViewportLayout() const { return _hud; }
    // The display's safe area and on-screen keyboard.
    void setEnvironment(QMarginsF safeInsets, double keyboardHeight, double screenHeight = 0);

    // The controls between the insets (owned by the canvas; null removes them), at most
    // `maxWidth` wide, scrolled when taller than the room.
    void setTopControls(QWidget *controls, int maxWidth = int(SceneCanvasLayout::boundedMaxWidth),
                        Qt::Alignment alignment = Qt::AlignTop | Qt::AlignHCenter);
    [[nodiscard]] QWidget *topControls() const { return _topControls; }
    // Where the top controls stand now (empty when there are none or they are hidden).
    [[nodiscard]] QRect topControlsRect() const;
    // The panel along the bottom (owned; null removes it).
    void setBottomOverlay(QWidget *overlay);
    [[nodiscard]] QWidget *bottomOverlay() const { return _bottom; }
    // An overlay following a scene target (owned; null removes it), placed on every layout and
    // hidden while its placement is empty.
    void setAnchoredOverlay(QWidget *overlay, Placement placement);
    [[nodiscard]] QWidget *anchoredOverlay() const { return _anchored; }

    // Places every layer again (a child's content changed).
    void relayout();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] SceneCanvasEnvironment environment() const;

    QPointer<QWidget> _renderer;
    QColor _background = QColor::fromRgba(releasedDeepWater);
    VantrelHudViewportLayout _hud;
    QMarginsF _safeInsets;
    double _keyboardHeight = 0;
    double _screenHeight = 0;
    VantrelScrollArea *_topScroll = nullptr;
    QPointer<QWidget> _topControls;
    int _topMaxWidth = int(SceneCanvasLayout::boundedMaxWidth);
    Qt::Alignment _topAlignment = Qt::AlignTop | Qt::AlignHCenter;
    QPointer<QWidget> _bottom;
    QPointer<QWidget> _anchored;
    Placement _placement;
    CoalescedCall _relayout{this, [this] { relayout(); }};
};
