#pragma once

// ScreeningRoomPanel: the screen-sharing block under a screening room in the voice rooms panel.
// It keeps no sharing state: every change of the island's screen sharing rebuilds it from the
// state (ScreeningRoomPanelModel), and each control calls the screen sharing for its action. The
// first time it shows for a room the member takes part in, it starts the preparation once (again
// after it showed nothing meanwhile). A share has no event of its own: while the block is shown,
// each event of its room reads the room's share again, once more after a read it found under way.

#include "base/async/subscription.h"
#include "features/voice_rooms/controllers/screening_room_panel_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

class ScreeningRoomPanel final : public QWidget {
    Q_OBJECT

public:
    // The island's screen sharing, as the block uses it.
    struct Source {
        std::function<ScreeningRoomShareState()> state;
        std::function<async::Subscription(std::function<void()>)> onChanged;
        std::function<void()> prepare;          // the refresh button
        std::function<void()> prepareAdmission; // the automatic first preparation
        std::function<void()> watch;            // joins the share as a viewer
        std::function<void()> stop;
        std::function<void()> chooseSource;     // the source dialog, which starts the share
        // Floats the player and opens it over the island (the side panel closes).
        std::function<void()> openPlayer;
        // Calls back on each realtime event of the room.
        std::function<async::Subscription(std::function<void()>)> onRoomEvents;
    };

    ScreeningRoomPanel(QString roomId, Source source, QWidget *parent = nullptr);
    ~ScreeningRoomPanel() override;

    [[nodiscard]] const ScreeningRoomPanelModel &model() const { return _model; }

private:
    void rebuild();
    void schedulePreparation();
    void roomEventArrived();
    void readAgainOnceSettled();

    QString _roomId;
    Source _source;
    ScreeningRoomPanelModel _model;
    bool _preparationRequested = false;
    // A room event came while the share was being read.
    bool _readAgain = false;
    async::Subscription _link;
    async::Subscription _roomEvents;
    QVBoxLayout *_column = nullptr;
    QPointer<QWidget> _content;
};
