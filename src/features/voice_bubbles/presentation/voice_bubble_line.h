#pragma once

// VoiceBubbleLine: one bubble of the panel's list: a tonal play button (a stop while it plays,
// when the whole line is highlighted), the title (the caption, else "<creator> 的留声"), a detail
// line (creator when titled by the caption, length, light count, "ARCHIVED"), the running action
// of a mutating bubble, and a menu with light and archive.

#include "features/islands/domain/voice_bubble.h"
#include "features/voice_bubbles/controllers/voice_bubbles_state.h"

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class VantrelIconButton;
class VantrelSecondaryMenuButton;

class VoiceBubbleLine final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> play;
        std::function<void()> light;
        std::function<void()> archive;
    };

    VoiceBubbleLine(const VoiceBubble &bubble, bool playing, bool mutating, std::optional<VoiceBubbleAction> action,
                    Actions actions, QWidget *parent = nullptr);

    [[nodiscard]] static QString titleOf(const VoiceBubble &bubble);
    [[nodiscard]] static QString detailOf(const VoiceBubble &bubble);
    [[nodiscard]] VantrelIconButton *playButton() const { return _play; }
    [[nodiscard]] VantrelSecondaryMenuButton *menuButton() const { return _menu; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VantrelIconButton *_play = nullptr;
    VantrelSecondaryMenuButton *_menu = nullptr;
    QVariantAnimation _highlight;
};
