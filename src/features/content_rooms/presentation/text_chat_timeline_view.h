#pragma once

// TextChatTimelineView: the scrollable timeline of a chat, oldest at the top. Only the messages
// in or near the viewport have a tile; the others are rows of known height (measured once per
// width), so that ten thousand messages scroll as lightly as thirty. When older messages arrive
// above, the message the reader looks at stays where it is. An optional "加载更早消息" row sits
// on top.
//
// The scroll position is the vertical scroll bar's value in logical pixels from the top.

#include "features/content_rooms/domain/content_room_values.h"
#include "features/content_rooms/presentation/chat_message_tile.h"
#include "features/content_rooms/presentation/chat_tile_services.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class ChatSpinner;

class TextChatTimelineView final : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr int rowGap = 8;
    static constexpr int sideMargin = 12;
    static constexpr int loadMoreHeight = 48;

    TextChatTimelineView(std::shared_ptr<const ChatTileServices> services, QWidget *parent = nullptr);
    ~TextChatTimelineView() override;

    void setMessages(const QList<TextChatMessage> &messages, const std::optional<QString> &archivingMessageId);
    // The top row: hidden, a button, or busy (a ring, disabled).
    void setLoadMore(bool shown, bool busy, std::function<void()> loadMore);

    [[nodiscard]] double offset() const;
    [[nodiscard]] double maxOffset() const;
    [[nodiscard]] double distanceToEnd() const { return maxOffset() - offset(); }
    // Laid out at a real width: the position means something.
    [[nodiscard]] bool hasPosition() const;
    void jumpTo(double offset);
    void animateToEnd(int durationMs);
    [[nodiscard]] bool isAnimating() const;

    // The tiles shown now, top to bottom (tests, benchmarks).
    [[nodiscard]] QList<ChatMessageTile *> visibleTiles() const;
    [[nodiscard]] int rowCount() const { return int(_rows.size()); }

signals:
    // Every change of the scroll position, by the reader or by the program.
    void offsetChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Row {
        QString id;
        int top = 0;
        int height = 0;
    };

    void relayout(bool keepAnchor);
    void updateScrollRange();
    void placeTiles();
    [[nodiscard]] int heightOf(const TextChatMessage &message, int width);
    [[nodiscard]] int contentTop() const;
    [[nodiscard]] int contentHeight() const;
    [[nodiscard]] int tileWidth() const;
    [[nodiscard]] ChatMessageTile *takeTile();

    std::shared_ptr<const ChatTileServices> _services;
    ChatTileFonts _fonts;
    QList<TextChatMessage> _messages;
    QHash<QString, qsizetype> _index; // message id to its position
    std::optional<QString> _archiving;
    std::vector<Row> _rows;
    // Measured heights by message id, for the width they were measured at.
    QHash<QString, std::pair<int, int>> _heights;
    QHash<QString, ChatMessageTile *> _active;
    QList<ChatMessageTile *> _pool;
    bool _loadMoreShown = false;
    QPushButton *_loadMore = nullptr;
    ChatSpinner *_loadMoreBusy = nullptr;
    std::function<void()> _loadMoreAction;
    QVariantAnimation _toEnd;
    int _laidOutWidth = 0;
};
