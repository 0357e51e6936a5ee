#pragma once

// ScreeningViewOverlay: the in-home player of a screen share, the last layer over the island.
// While this device publishes (or starts to) it is a slim bar with "停止分享"; while it watches,
// or the user opened the player, it is the player: floating in the top-right corner of its
// bounds (draggable by its title bar, never out of them) or fullscreen over the whole view. The
// player shows the share's video, a waiting or failure mask, a recovery chip and a control bar
// (volume menu, fullscreen toggle, exit) that hides after 3 s in fullscreen without activity.
// It places itself: its own geometry is the bar's or the player's, so the island keeps its input
// everywhere else. It tells the home, one turn later, whether the player shows and whether it is
// fullscreen.

#include "base/async/scheduler.h"
#include "features/screen_sharing/controllers/screen_share_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class ScreenShareController;
class ScreenSharePlayer;
class ScreeningMaskBadge;
class ScreeningOverlayFade;
class ScreeningPlayerControls;
class ScreeningSpinner;
class VantrelButton;
class VantrelText;

class ScreeningViewOverlay final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::shared_ptr<ScreenShareController> controller;
        std::shared_ptr<async::Scheduler> scheduler;
        std::function<void(bool)> onVisibleChanged;
        std::function<void(bool)> onFullscreenChanged;
    };

    ScreeningViewOverlay(Inputs inputs, QWidget *parent);
    ~ScreeningViewOverlay() override;

    // Where the floating player and the bar may stand, and the whole view for fullscreen.
    void setBounds(const QRect &bounds, const QSize &viewport);
    void setDraggable(bool draggable);
    // The user asked for the player (watch, return to the picture, retry).
    void openPlayer();
    // A fullscreen player goes back to its floating window (Escape, the back action).
    void collapse();

    [[nodiscard]] bool showsPlayer() const { return _mode == Mode::player; }
    [[nodiscard]] bool showsBar() const { return _mode == Mode::bar; }
    [[nodiscard]] bool isFullscreen() const { return _fullscreen; }
    [[nodiscard]] bool controlsVisible() const { return _controlsVisible; }
    [[nodiscard]] bool controlsEngaged() const { return _engaged; }
    [[nodiscard]] ScreeningPlayerControls *controls() const { return _controls; }
    [[nodiscard]] ScreenSharePlayer *player() const { return _surface; }

    static constexpr int titleHeight = 36;
    static constexpr int floatingMaxWidth = 400;
    static constexpr int barMaxWidth = 380;
    static constexpr async::Millis hideControlsAfter{3000};

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Mode { hidden, bar, player };

    void build();
    void sync();
    void place();
    void layoutPicture();
    void makeOpaque(bool opaque);
    void showControls();
    void hideControls();
    void setEngaged(bool engaged);
    void closePlayer();
    void reportLater(bool *reported, bool value, const std::function<void(bool)> &callback);

    Inputs _inputs;
    QRect _bounds;
    QSize _viewport;
    bool _draggable = true;
    QPoint _dragOffset;
    std::optional<QPoint> _dragFrom;
    bool _playerOpened = false;
    bool _fullscreen = false;
    bool _reportedFullscreen = false;
    bool _reportedViewing = false;
    bool _controlsVisible = true;
    bool _engaged = false;
    Mode _mode = Mode::hidden;
    QSize _maskedSize;
    async::ScopedTimer _hideTimer;

    // The bar.
    QWidget *_bar = nullptr;
    VantrelText *_barText = nullptr;
    VantrelButton *_barStop = nullptr;
    // The player.
    QWidget *_title = nullptr;
    VantrelText *_roomName = nullptr;
    QWidget *_dragHandle = nullptr;
    QWidget *_picture = nullptr;
    ScreenSharePlayer *_surface = nullptr;
    QWidget *_mask = nullptr;
    std::unique_ptr<ScreeningOverlayFade> _maskFade;
    ScreeningMaskBadge *_badge = nullptr;
    VantrelText *_maskLabel = nullptr;
    VantrelButton *_maskResume = nullptr;
    VantrelButton *_maskRetry = nullptr;
    VantrelButton *_maskClose = nullptr;
    QWidget *_recoveringChip = nullptr;
    ScreeningSpinner *_recoveringSpinner = nullptr;
    VantrelButton *_resumeVideo = nullptr;
    VantrelButton *_enableAudio = nullptr;
    ScreeningPlayerControls *_controls = nullptr;
    std::unique_ptr<ScreeningOverlayFade> _controlsFade;
};
