#pragma once

// The screening source dialog: before this device shares, the user picks one screen or window
// of the controller's last preparation (screens first, then windows) and whether to share the
// device's sound, then starts the share. It closes itself, without a result, once the sharing
// context it opened for changes (another user, member, island, room or entry attempt), stops
// being eligible, or this device starts publishing or watching.

#include "design/controls/vantrel_dialog.h"
#include "features/screen_sharing/controllers/screen_share_state.h"

#include <memory>

class ScreenShareController;
class VantrelSwitch;

class ScreeningSourceDialog final : public VantrelDialog {
    Q_OBJECT

public:
    ScreeningSourceDialog(std::shared_ptr<ScreenShareController> controller, QWidget *parent);
    ~ScreeningSourceDialog() override;

    [[nodiscard]] const std::optional<QString> &shownSelection() const { return _shownSelection; }
    [[nodiscard]] bool closedByGuard() const { return _closedByGuard; }
    // Picks a listed source, as a tap on its tile does.
    void choose(const QString &sourceId);

private:
    void guardContext();
    void rebuild();
    void start();
    [[nodiscard]] bool startable() const;

    std::shared_ptr<ScreenShareController> _controller;
    ScreenShareContext _openedContext;
    std::optional<QString> _selected;
    std::optional<QString> _shownSelection;
    bool _deviceAudio = false;
    bool _closedByGuard = false;
    bool _started = false;
    QWidget *_content = nullptr;
    VantrelButton *_startButton = nullptr;
    VantrelSwitch *_audioSwitch = nullptr;
};

// Shows the dialog over the window of `context`; completes when it is gone.
QCoro::Task<void> showScreeningSourceDialog(QWidget *context, std::shared_ptr<ScreenShareController> controller);
