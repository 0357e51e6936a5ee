#pragma once

// VoiceRoomOccupancyBadge: the pill of overlapping avatars over an occupied voice room, with its
// tooltip (room name and names) and, when the room's interaction allows it, a pointing cursor and
// a tap that acts like a tap on the room. Placed by the scene shell on every frame, so it follows
// the room through pan and zoom.

#include "features/island_scene/render/island_scene_view_model.h"

#include <QWidget>

#include <functional>

class VoiceRoomOccupancyBadge final : public QWidget {
    Q_OBJECT

public:
    VoiceRoomOccupancyBadge(IslandSceneVoiceRoom room, bool selected, std::function<void()> onTap, QWidget *parent = nullptr);

    [[nodiscard]] const IslandSceneVoiceRoom &room() const { return _room; }
    [[nodiscard]] bool isInteractive() const { return _interactive; }
    [[nodiscard]] bool isSelected() const { return _selected; }
    void update(IslandSceneVoiceRoom room, bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void sync();

    IslandSceneVoiceRoom _room;
    bool _selected = false;
    bool _interactive = false;
    std::function<void()> _onTap;
};
