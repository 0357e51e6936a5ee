/*
 * Shows a long message list in a scroll area while keeping tile widgets only for the rows near the
 * viewport. New messages or a new size go through relayout, which stacks rows from cached heights,
 * sets the scroll range and restores the reader's place; placeTiles then binds pooled tiles to the
 * rows in reach. Scrolling skips the layout and runs placeTiles alone. Rows, messages and the id
 * index share one order, so a position in one is valid in the others once relayout has run.
 */
#include "features/content_rooms/presentation/text_chat_timeline_view.h"

#include "features/content_rooms/presentation/chat_icons.h"
#include "features/content_rooms/presentation/chat_message_parts.h"

#include <QEasingCurve>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

// Tiles are made this far beyond the viewport, so that a short scroll finds them ready.
constexpr int kOverscan = 400;

} // namespace

TextChatTimelineView::TextChatTimelineView(std::shared_ptr<const ChatTileServices> services, QWidget *parent)
    : QAbstractScrollArea(parent), _services(std::move(services)), _fonts(ChatTileFonts::of(this))
{
    setObjectName(QStringLiteral("text-chat-timeline"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    _loadMore = new QPushButton(chatIcon(ChatIcon::history, QColor(0x2C, 0x72, 0xB1), 18), QStringLiteral("加载更早消息"),
                                viewport());
    _loadMore->setObjectName(QStringLiteral("text-chat-load-more"));
    _loadMore->setCursor(Qt::PointingHandCursor);
    _loadMore->hide();
    connect(_loadMore, &QPushButton::clicked, this, [this] {
        if (_loadMoreAction) {
            // Runs a copy, because the action may lead back to setLoadMore, which replaces the
            // stored function while it would still be executing.
            const auto action = _loadMoreAction;
            action();
        }
    });
    _loadMoreBusy = new ChatSpinner(20, viewport());
    _loadMoreBusy->hide();
    _toEnd.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_toEnd, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        verticalScrollBar()->setValue(int(std::round(value.toDouble())));
    });
}

TextChatTimelineView::~TextChatTimelineView() = default;

int TextChatTimelineView::tileWidth() const
{
    // Never below 1, so a viewport narrower than its two margins still gives tiles a valid width
    // to be measured at.
    return std::max(1, viewport()->width() - 2 * sideMargin);
}

int TextChatTimelineView::contentTop() const
{
    return _loadMoreShown ? loadMoreHeight + rowGap : rowGap;
}

int TextChatTimelineView::contentHeight() const
{
    // The last row's bottom is enough, since rows are stacked in order. With no rows the height is
    // still the top part plus one gap.
    const int rows = _rows.empty() ? 0 : _rows.back().top + _rows.back().height;
    return std::max(contentTop(), rows) + rowGap;
}

double TextChatTimelineView::offset() const
{
    return verticalScrollBar()->value();
}

double TextChatTimelineView::maxOffset() const
{
    return verticalScrollBar()->maximum();
}

bool TextChatTimelineView::hasPosition() const
{
    // False until a layout has run with a real width and the viewport has height; before that an
    // offset says nothing about the reader's place.
    return _laidOutWidth > 0 && viewport()->height() > 0;
}

void TextChatTimelineView::jumpTo(double target)
{
    // A running animation would overwrite the jump on its next step. The target is then limited to
    // the range: 900 with a maximum of 700 lands on 700.
    _toEnd.stop();
    verticalScrollBar()->setValue(int(std::round(std::clamp(target, 0.0, maxOffset()))));
}

void TextChatTimelineView::animateToEnd(int durationMs)
{
    _toEnd.stop();
    _toEnd.setStartValue(offset());
    // The end is taken once, at the start; a range that grows during the animation does not move
    // the target.
    _toEnd.setEndValue(maxOffset());
    _toEnd.setDuration(durationMs);
    _toEnd.start();
}

bool TextChatTimelineView::isAnimating() const
{
    return _toEnd.state() == QAbstractAnimation::Running;
}

int TextChatTimelineView::heightOf(const TextChatMessage &message, int width)
{
    const auto cached = _heights.constFind(message.id);
    // A height counts only for the width it was measured at. After a resize the entry misses and
    // is overwritten with the new pair.
    if (cached != _heights.constEnd() && cached->first == width) {
        return cached->second;
    }
    const int height = ChatMessageTile::measure(message, width, _fonts, *_services);
    _heights.insert(message.id, {width, height});
    return height;
}

void TextChatTimelineView::setMessages(const QList<TextChatMessage> &messages,
                                       const std::optional<QString> &archivingMessageId)
{
    // A message whose content changed is measured again.
    for (const TextChatMessage &message : messages) {
        // Must run before the list and index are replaced, as the index still points into the old
        // messages. Ids are expected to be unique: heights, positions and tiles are all keyed by
        // them.
        const auto old = _index.constFind(message.id);
        if (old != _index.constEnd() && !(_messages.at(*old) == message)) {
            _heights.remove(message.id);
        }
    }
    _messages = messages;
    _archiving = archivingMessageId;
    _index.clear();
    _index.reserve(messages.size());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        _index.insert(messages.at(i).id, i);
    }
    relayout(true);
}

void TextChatTimelineView::setLoadMore(bool shown, bool busy, std::function<void()> loadMore)
{
    _loadMoreAction = std::move(loadMore);
    _loadMore->setEnabled(!busy);
    _loadMore->setText(busy ? QString() : QStringLiteral("加载更早消息"));
    // Showing or hiding the strip shifts each row by its height, so the rows are stacked again
    // around the anchor. A mere busy change moves nothing.
    if (shown != _loadMoreShown) {
        _loadMoreShown = shown;
        relayout(true);
    } else {
        placeTiles();
    }
    _loadMoreBusy->setVisible(shown && busy);
}

void TextChatTimelineView::relayout(bool keepAnchor)
{
    // The reader's anchor: the first row in view and how far it sits from the top of the view.
    std::optional<std::pair<QString, int>> anchor;
    // No anchor is taken at the end of the list; resizeEvent restores that position itself.
    // Example: a row at 100 with offset 120 gives -20; if older messages push it to 600, the
    // offset becomes 620 and the row stays where the reader saw it.
    if (keepAnchor && hasPosition() && !_rows.empty() && distanceToEnd() > 0.5) {
        const int top = int(offset());
        const auto it = std::upper_bound(_rows.begin(), _rows.end(), top,
                                         [](int y, const Row &row) { return y < row.top + row.height; });
        // The index may already describe the new messages while the rows are still the old ones,
        // so a row whose message is gone cannot serve as anchor.
        if (it != _rows.end() && _index.contains(it->id)) {
            anchor = std::pair{it->id, it->top - top};
        }
    }
    const int width = tileWidth();
    _laidOutWidth = viewport()->width() > 0 ? width : 0;
    _rows.clear();
    _rows.reserve(std::size_t(_messages.size()));
    int y = contentTop();
    for (const TextChatMessage &message : _messages) {
        const int h = heightOf(message, width);
        _rows.push_back({message.id, y, h});
        y += h + rowGap;
    }
    // Comes after the rows are complete, because a shrinking range can move the value and run
    // placeTiles at once, and before the anchor is restored, because the bar limits values to its
    // range.
    updateScrollRange();
    if (anchor) {
        const auto at = _index.constFind(anchor->first);
        if (at != _index.constEnd()) {
            verticalScrollBar()->setValue(_rows.at(std::size_t(*at)).top - anchor->second);
        }
    }
    // Needed even if the offset stayed the same: the bar reports no scroll then, yet rows may have
    // moved or changed.
    placeTiles();
}

void TextChatTimelineView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setPageStep(page);
    // The range ends where the last page begins: 1500 of content in a 600 page scrolls to 900, and
    // shorter content does not scroll.
    bar->setRange(0, std::max(0, contentHeight() - page));
}

ChatMessageTile *TextChatTimelineView::takeTile()
{
    if (!_pool.isEmpty()) {
        return _pool.takeLast();
    }
    return new ChatMessageTile(_services, _fonts, viewport());
}

void TextChatTimelineView::placeTiles()
{
    const int top = int(offset());
    const int bottom = top + viewport()->height();
    const int width = tileWidth();

    if (_loadMoreShown) {
        const QSize hint = _loadMore->sizeHint();
        const int w = std::max(hint.width() + 24, 160);
        _loadMore->setGeometry((viewport()->width() - w) / 2, rowGap - top, w, loadMoreHeight - 8);
        _loadMore->show();
        _loadMoreBusy->move((viewport()->width() - _loadMoreBusy->width()) / 2,
                            rowGap - top + (loadMoreHeight - 8 - _loadMoreBusy->height()) / 2);
        _loadMoreBusy->raise();
    } else {
        _loadMore->hide();
        _loadMoreBusy->hide();
    }

    // The rows that overlap the viewport (and its overscan).
    const auto first = std::upper_bound(_rows.begin(), _rows.end(), top - kOverscan,
                                        [](int y, const Row &row) { return y < row.top + row.height; });
    const auto last = std::lower_bound(first, _rows.end(), bottom + kOverscan,
                                       [](const Row &row, int y) { return row.top < y; });
    // Tiles whose row is still in reach are set aside first and stay with that message. The rest
    // return to the pool before new rows ask for tiles, so scrolling reuses widgets before
    // creating more.
    QHash<QString, ChatMessageTile *> keep;
    keep.reserve(int(last - first));
    for (auto it = first; it != last; ++it) {
        if (ChatMessageTile *tile = _active.take(it->id)) {
            keep.insert(it->id, tile);
        }
    }
    for (ChatMessageTile *tile : std::as_const(_active)) {
        tile->recycle();
        _pool.append(tile);
    }
    _active.clear();
    for (auto it = first; it != last; ++it) {
        const TextChatMessage &message = _messages.at(_index.value(it->id));
        ChatMessageTile *tile = keep.take(it->id);
        if (!tile) {
            tile = takeTile();
        }
        // Geometry is relative to the viewport, hence the row's top less the offset.
        tile->setGeometry(sideMargin, it->top - top, width, it->height);
        tile->apply(message, _archiving == message.id);
        tile->show();
        _active.insert(it->id, tile);
    }
}

QList<ChatMessageTile *> TextChatTimelineView::visibleTiles() const
{
    QList<ChatMessageTile *> tiles;
    const int top = int(offset());
    const int bottom = top + viewport()->height();
    for (const Row &row : _rows) {
        // Leaves out tiles that exist only for the overscan; a row merely touching an edge does
        // not count.
        if (row.top + row.height > top && row.top < bottom) {
            if (ChatMessageTile *tile = _active.value(row.id)) {
                tiles.append(tile);
            }
        }
        if (row.top >= bottom) {
            break;
        }
    }
    return tiles;
}

void TextChatTimelineView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Read before relayout changes the range. Narrower tiles may grow taller, and a reader at the
    // end would otherwise be left above it.
    const bool wasAtEnd = hasPosition() && distanceToEnd() < 1;
    relayout(true);
    if (wasAtEnd) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void TextChatTimelineView::scrollContentsBy(int, int)
{
    // The deltas are not needed, as tiles are placed from the absolute offset. The signal follows,
    // so listeners find the tiles already in position.
    placeTiles();
    emit offsetChanged();
}

bool TextChatTimelineView::viewportEvent(QEvent *event)
{
    // The viewport paints nothing itself: the tiles and the load-more row are its children.
    return QAbstractScrollArea::viewportEvent(event);
}
