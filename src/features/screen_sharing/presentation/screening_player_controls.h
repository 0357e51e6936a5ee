#pragma once

// ScreeningPlayerControls: the player's control bar, a rounded card with the volume control (its
// menu opens 8 pixels above it), the fullscreen toggle and, past a divider, the exit control.
// Labelled (wide enough and text not scaled past 17/14) each control is a text button with its
// icon, else an icon button; both carry the tooltip and take the shared press feedback. The bar
// reports engagement (the menu open, or focus inside the bar) so that the fullscreen player keeps
// it shown meanwhile.
//
//   auto *controls = new ScreeningPlayerControls({.controller = controller, .onEngagementChanged = ...,
//                                                 .onExit = ...}, picture);
//   controls->setLabelled(ScreeningPlayerControls::labelledAt(width, VantrelTextScale::of(this)));

#include <QWidget>

#include <functional>
#include <memory>

class ScreenShareController;
class VantrelButton;
class VantrelIconButton;
class VantrelPressFeedback;
class VantrelSlider;
class VantrelText;
enum class VantrelIcon;

class ScreeningPlayerControls final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        std::shared_ptr<ScreenShareController> controller;
        std::function<void(bool)> onEngagementChanged;
        std::function<void()> onExit;
    };

    // The menu is made a child of `menuParent` (the picture), where it may stand above the bar.
    ScreeningPlayerControls(Inputs inputs, QWidget *menuParent);
    ~ScreeningPlayerControls() override;

    // Labels beside the icons: at least 280 wide, and 14-pixel text shown at most 17 high.
    [[nodiscard]] static bool labelledAt(int availableWidth, double textScale);

    void setFullscreen(bool fullscreen);
    void setLabelled(bool labelled);
    // Reads the controller's volume, shared sound and phase.
    void sync();
    // Places the open menu above the volume control, inside its parent.
    void placeMenu();
    void closeMenu();

    [[nodiscard]] bool isLabelled() const { return _labelled; }
    [[nodiscard]] bool isEngaged() const { return _menuOpen || _focused; }
    [[nodiscard]] QWidget *menu() const { return _menu; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Control {
        QWidget *button = nullptr; // a VantrelButton or a VantrelIconButton
        VantrelPressFeedback *feedback = nullptr;
    };

    void rebuild();
    Control control(VantrelIcon icon, const QString &key, const QString &label, const QString &tooltip,
                    std::function<void()> action);
    void report();
    void buildMenu(QWidget *menuParent);

    Inputs _inputs;
    bool _fullscreen = false;
    bool _labelled = false;
    bool _menuOpen = false;
    bool _focused = false;
    double _lastAudibleVolume = 1.0;
    Control _volume;
    Control _toggle;
    Control _exit;
    QWidget *_menu = nullptr;
    VantrelText *_percent = nullptr;
    VantrelIconButton *_mute = nullptr;
    VantrelSlider *_slider = nullptr;
    VantrelText *_caption = nullptr;
};
