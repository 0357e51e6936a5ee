#pragma once

// ChatMessageTile: one message of the timeline, laid out by hand so that its height for a width
// is known without building it (measure()) and is exactly what the tile then shows:
//
//   [avatar] name · time                          [⋯]
//            text, link box, invite card or media
//
// Messages of every kind but text sit on a card with a faint border. The tile is reused for other
// messages as the timeline scrolls (apply()).

#include "features/content_rooms/domain/content_room_values.h"
#include "features/content_rooms/presentation/chat_tile_services.h"

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <memory>

class ChatInviteCard;
class ChatLinkBox;
class ChatMediaAttachment;
class ChatSpinner;
class ChatTextBlock;
class ElidedLabel;
class QLabel;
class VantrelSecondaryMenuButton;
class VantrelUserAvatar;

// The fonts a tile lays out with, taken once from the theme.
struct ChatTileFonts {
    QFont name;
    QFont time;
    QFont body;
    QFont small;

    [[nodiscard]] static ChatTileFonts of(const QWidget *context);
};

class ChatMessageTile final : public QWidget {
    Q_OBJECT

public:
    static constexpr int padding = 10;
    static constexpr int avatarRadius = 16;
    static constexpr int headerHeight = 32;
    static constexpr int contentIndent = 2 * avatarRadius + 8;
    static constexpr int headerGap = 6;
    static constexpr int partGap = 6;

    ChatMessageTile(std::shared_ptr<const ChatTileServices> services, ChatTileFonts fonts, QWidget *parent = nullptr);
    ~ChatMessageTile() override;

    void apply(const TextChatMessage &message, bool archiving);
    void recycle();
    [[nodiscard]] const QString &messageId() const { return _message.id; }
    [[nodiscard]] const TextChatMessage &message() const { return _message; }

    // The height of `message` in a tile `width` wide.
    [[nodiscard]] static int measure(const TextChatMessage &message, int width, const ChatTileFonts &fonts,
                                     const ChatTileServices &services);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    std::shared_ptr<const ChatTileServices> _services;
    ChatTileFonts _fonts;
    TextChatMessage _message;
    bool _archiving = false;
    VantrelUserAvatar *_avatar = nullptr;
    ElidedLabel *_name = nullptr;
    QLabel *_time = nullptr;
    VantrelSecondaryMenuButton *_menu = nullptr;
    ChatSpinner *_archiveBusy = nullptr;
    ChatTextBlock *_text = nullptr;
    QLabel *_notice = nullptr;
    ChatInviteCard *_invite = nullptr;
    ChatLinkBox *_link = nullptr;
    ChatMediaAttachment *_media = nullptr;
};
