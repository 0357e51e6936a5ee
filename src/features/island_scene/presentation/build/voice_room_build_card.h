#pragma once

// VoiceRoomBuildInspector: the build-mode card of a selected voice room: its name and occupancy
// ("3/8 人在线"), move, room settings, a skin menu when there are voice-room assets, and close.
// An absent callback disables its control; the card and its close button always remain.
//
//   auto *card = new VoiceRoomBuildInspector({.room = room, .onMove = move, .onClose = close}, parent);

#include "features/island_scene_model/render/island_scene_placeable_catalog.h"
#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QWidget>

#include <functional>

class VoiceRoomBuildInspector final : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        IslandSceneVoiceRoom room;
        std::function<void()> onEdit;
        std::function<void()> onMove;
        QList<IslandScenePlaceableAsset> skinAssets;
        std::function<void(const IslandScenePlaceableAsset &)> onChangeSkin;
        std::function<void()> onClose;
    };

    static constexpr int maxWidth = 640;

    explicit VoiceRoomBuildInspector(Inputs inputs, QWidget *parent = nullptr);

    [[nodiscard]] const Inputs &inputs() const { return _inputs; }
    [[nodiscard]] static QString occupancyText(const IslandSceneVoiceRoom &room);

protected:
    // Presses on the card stay on the card: the scene under it does not take them as taps.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Inputs _inputs;
};
