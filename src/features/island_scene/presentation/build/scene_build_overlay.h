#pragma once

// What build mode shows over the scene: the placement hint at the bottom of the free viewport
// (the asset's preview, its label, "在岛上点一下完成放置", its cancel and the last failure), the
// move notice in its place while a voice room or another object is moved (what moves,
// "在岛上点一下选择新位置", "取消移动" and the last failure), the confirmation row of a touch edit ("确认" writes it, "返回" drops it), and a short message that
// is not kept. Children of the scene shell, fed values by it.
//
//   auto *overlay = new SceneBuildOverlay({.onCancelPlacement = ..., .onConfirm = ..., .onBack = ...}, shell);
//   overlay->apply(value);

#include "features/island_scene_model/render/island_scene_placeable_catalog.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class VantrelText;
class VantrelButton;
class VantrelHudSurface;
class SceneObjectVisualPreview;

// "语音房" for what looks like a voice room, else the asset's name.
[[nodiscard]] bool looksLikeVoiceRoomAsset(const IslandScenePlaceableAsset &asset);
[[nodiscard]] QString placementLabelFor(const IslandScenePlaceableAsset &asset);

class SceneBuildOverlay final : public QObject {
    Q_OBJECT

public:
    static constexpr const char *hintText = "在岛上点一下完成放置";
    static constexpr const char *moveHintText = " · 在岛上点一下选择新位置";

    struct Actions {
        std::function<void()> onCancelPlacement;
        std::function<void()> onConfirm;
        std::function<void()> onBack;
        std::function<void()> onCancelVoiceRoomMove;
        std::function<void()> onCancelObjectMove;
    };
    // What is being moved: a voice room (its name) or another object (its inspector label).
    struct MoveNotice {
        bool voiceRoom = false;
        QString name;
        std::optional<QString> message;
        friend bool operator==(const MoveNotice &, const MoveNotice &) = default;
    };
    struct Value {
        std::optional<IslandScenePlaceableAsset> asset;
        std::optional<QString> message;
        bool touchPending = false; // the row shows
        bool confirmable = false;  // "确认" is offered
        bool confirming = false;
        std::optional<MoveNotice> move;
        friend bool operator==(const Value &, const Value &) = default;
    };

    SceneBuildOverlay(Actions actions, QWidget *view);
    ~SceneBuildOverlay() override;

    void apply(const Value &value);
    // Lays the panels out inside `viewport` (the free part of the view).
    void layout(const QRectF &viewport);
    void showMessage(const QString &message);

    [[nodiscard]] QWidget *hint() const;
    // The move notice, keyed "voice-room-move-notice" or "scene-object-move-notice".
    [[nodiscard]] QWidget *moveNotice() const;
    [[nodiscard]] QWidget *confirmationRow() const;
    [[nodiscard]] QString shownMessage() const;
    // The last message shown, also once it is gone.
    [[nodiscard]] const QString &lastMessage() const { return _lastMessage; }
    [[nodiscard]] int messagesShown() const { return _messagesShown; }

private:
    void rebuildHint();
    void rebuildMoveNotice();
    void rebuildRow();

    Actions _actions;
    QPointer<QWidget> _view;
    Value _value;
    QRectF _viewport;
    QPointer<VantrelHudSurface> _hint;
    QPointer<SceneObjectVisualPreview> _preview;
    QPointer<VantrelText> _label;
    QPointer<VantrelText> _error;
    QPointer<VantrelHudSurface> _notice;
    QPointer<VantrelText> _noticeText;
    QPointer<VantrelText> _noticeError;
    QPointer<VantrelHudSurface> _row;
    QPointer<VantrelButton> _confirm;
    QPointer<VantrelHudSurface> _toast;
    QPointer<VantrelText> _toastText;
    int _toastToken = 0;
    QString _lastMessage;
    int _messagesShown = 0;
};
