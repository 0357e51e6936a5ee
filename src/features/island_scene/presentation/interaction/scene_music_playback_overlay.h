#pragma once

// SceneMusicPlaybackOverlay: the chip next to the music building that plays: the track's title
// over "正在播放", "已暂停" or "正在缓冲", and, while the pointer is over it, the keyboard is in it
// or a tap pinned it, the player's controls (previous, play or pause, next, stop, the building's
// music room) and a volume slider. It finds the building in the shown scene and stands next to it
// as the scene pans and zooms, clear of the HUD by the contextual card's placement rules; the
// scene canvas places it through placement() and hides it when that is empty.
//
//   auto *overlay = new SceneMusicPlaybackOverlay(callbacks);
//   canvas->setAnchoredOverlay(overlay, [overlay](QSize size, const VantrelHudViewportLayout &hud, QSize) {
//       return overlay->placement(size, hud);
//   });
//   connect(overlay, &SceneMusicPlaybackOverlay::placementChanged, canvas, &IslandSceneCanvas::relayout);
//   overlay->setPlayback(source->presentationFor(islandId));

#include "design/hud/vantrel_hud_viewport_layout.h"
#include "features/island_scene/interaction/scene_music_playback.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QSlider;
class VantrelHudShadowLayer;
class VantrelHudSurface;
class VantrelIconButton;
class VantrelPressFeedback;
class VantrelText;
enum class VantrelIcon;

class SceneMusicPlaybackOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr int growMs = 260;
    static constexpr int shrinkMs = 160;
    static constexpr int chevronMs = 130;

    struct Callbacks {
        std::function<void()> toggle;
        std::function<void()> previous;
        std::function<void()> next;
        std::function<void(double)> volume;
        std::function<void()> stop;
        std::function<void(const QString &buildingId)> openRoom;
    };

    explicit SceneMusicPlaybackOverlay(Callbacks callbacks, QWidget *parent = nullptr);
    ~SceneMusicPlaybackOverlay() override;

    // What plays; another building clears the hover, focus and pin.
    void setPlayback(std::optional<SceneMusicPlaybackPresentation> playback);
    [[nodiscard]] const std::optional<SceneMusicPlaybackPresentation> &playback() const { return _playback; }
    void setScene(IslandSceneViewModelPtr viewModel);
    void setPresentation(const ScenePresentationTransform &presentation);
    // Build mode and the like: no chip meanwhile.
    void setSuppressed(bool suppressed);

    // Where the chip stands on a canvas of `canvas` under `hud`; empty when it is not shown (no
    // music, no such building, an open side panel, suppressed).
    [[nodiscard]] QRect placement(QSize canvas, const VantrelHudViewportLayout &hud);

    [[nodiscard]] bool isExpanded() const { return _hovered || _focused || _pinned; }
    [[nodiscard]] bool isPinned() const { return _pinned; }
    [[nodiscard]] QWidget *header() const;
    [[nodiscard]] QWidget *controls() const { return _controls; }
    // The quick action of `key` ("music-building-toggle-action" and so on).
    [[nodiscard]] VantrelIconButton *action(const QString &key) const;
    [[nodiscard]] QSlider *volumeSlider() const { return _slider; }
    [[nodiscard]] QString titleText() const;
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString percentText() const;

signals:
    // The chip's size or wish to be shown changed: the canvas places it again.
    void placementChanged();

protected:
    bool event(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class StatusMark;
    class Chevron;
    struct QuickAction {
        VantrelIconButton *button = nullptr;
        VantrelPressFeedback *feedback = nullptr;
    };

    void build();
    QuickAction addAction(VantrelIcon icon, const QString &label, const QString &key, std::function<void()> onPressed);
    void applyPlayback();
    void setFlags(bool hovered, bool focused, bool pinned);
    void applyExpansion(bool animate);
    void focusChanged(QWidget *now);
    void forward(const std::function<void()> &callback) const;
    void syncShadow();

    Callbacks _callbacks;
    std::optional<SceneMusicPlaybackPresentation> _playback;
    IslandSceneViewModelPtr _scene;
    ScenePresentationTransform _presentation;
    SceneMusicBuildingIndex _buildings;
    bool _suppressed = false;
    bool _shown = false; // the last placement put the chip on the canvas

    bool _hovered = false;
    bool _focused = false;
    bool _pinned = false;

    VantrelHudSurface *_surface = nullptr;
    QWidget *_header = nullptr;
    StatusMark *_mark = nullptr;
    ElidedLabel *_title = nullptr;
    ElidedLabel *_status = nullptr;
    Chevron *_chevron = nullptr;
    QWidget *_gate = nullptr;     // clips the controls while they grow or shrink
    QWidget *_controls = nullptr; // under the gate, at the top
    QuickAction _previous, _toggle, _next, _stopAction, _open;
    QSlider *_slider = nullptr;
    VantrelText *_percent = nullptr;
    QVariantAnimation _reveal;
    QPointer<VantrelHudShadowLayer> _shadow; // a sibling under the chip

};
