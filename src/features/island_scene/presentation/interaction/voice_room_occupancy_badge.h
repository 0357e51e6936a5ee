#pragma once

// VoiceRoomOccupancyBadge: the pill of overlapping avatars over an occupied voice room (the
// people's own pictures, from the application's avatar loader, which decodes each once off the
// UI thread; their generated avatars until then), with its tooltip (room name and names) and,
// when the room's interaction allows it, a pointing cursor, a hover that marks the room and a tap
// that acts like a tap on the room. A press that turns into a pan, or a tap released outside,
// cancels the tap. For assistive technology it is named "语音房：" and the tooltip's lines: a
// button while the room's interaction allows it, enabled and pressable (the press selects the
// room) only while a selection is offered; text otherwise. Its key is "voice-room-occupancy-" and
// the room's id; its mouse region's "voice-room-occupancy-hover-" and the id. Placed by the scene
// shell on every frame, so it follows the room through pan and zoom.

#include "features/island_scene_model/render/island_scene_view_model.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QAbstractButton>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;
class QTimer;
class VantrelUserAvatar;

class VoiceRoomOccupancyBadge final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int tooltipDelayMs = 250;

    struct Callbacks {
        std::function<void()> onTap;
        // The pointer entered an interactive badge (the room's id) or left any badge (none).
        std::function<void(std::optional<QString> roomId)> onHover;
        // A tap that will not happen: released outside, or the press became a pan (may be empty).
        std::function<void()> onCancelTap;
        // The accessible button's press on an interactive badge (none: the press does nothing).
        std::function<void()> onSelectSemantically;
    };

    // Where the pictures come from: without a controller every avatar is the generated one.
    struct AvatarSource {
        std::shared_ptr<AvatarImageController> controller;
        std::optional<QString> islandId;
    };

    VoiceRoomOccupancyBadge(IslandSceneVoiceRoom room, bool selected, Callbacks callbacks, AvatarSource avatars = {},
                            QWidget *parent = nullptr);
    ~VoiceRoomOccupancyBadge() override;

    [[nodiscard]] const IslandSceneVoiceRoom &room() const { return _room; }
    [[nodiscard]] bool isInteractive() const { return _interactive; }
    // Whether assistive technology may press it: interactive, with a selection to offer.
    [[nodiscard]] bool isActivatable() const { return _interactive && bool(_callbacks.onSelectSemantically); }
    [[nodiscard]] bool isSelected() const { return _selected; }
    // The avatars shown, in order (at most four).
    [[nodiscard]] QList<VantrelUserAvatar *> avatars() const;
    void update(IslandSceneVoiceRoom room, bool selected);
    // Whether `room` would show differently from what the badge shows.
    [[nodiscard]] bool differsFrom(const IslandSceneVoiceRoom &room, bool selected) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void sync();
    void syncAvatars();
    void cancelTap();
    [[nodiscard]] QRectF pill() const;

    IslandSceneVoiceRoom _room;
    bool _selected = false;
    bool _interactive = false;
    Callbacks _callbacks;
    AvatarSource _avatarSource;
    QList<QPointer<VantrelUserAvatar>> _avatars;
    QTimer *_tooltipDelay = nullptr;
    QWidget *_hoverRegion = nullptr;
    std::optional<QPointF> _pressAt;
    bool _panning = false;
    bool _hovering = false;
};
