/*
 * Breaks a chat message into an ordered list of parts and uses that list twice: measure() adds up
 * the heights without building a widget, and place() puts the child widgets at those same heights.
 * Both go through contentOf(), contentWidth() and partHeight(), so a layout change belongs in
 * these or in both callers. The constructor builds one child for each part, apply() stores a
 * message and has them placed, and recycle() lets go of the media between messages. User actions
 * leave through the shared ChatTileServices, whose callbacks are tested before they are called.
 */
#include "features/content_rooms/presentation/chat_message_tile.h"

#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/elided_label.h"
#include "features/content_rooms/presentation/chat_message_parts.h"
#include "features/content_rooms/presentation/chat_text_block.h"
#include "features/media/presentation/vantrel_user_avatar.h"
#include "shared/formatters/time_labels.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr QRgb kCardFill = 0xFFFBFDFF;
// The top byte is alpha: 0x26 is 38 of 255, about 15 percent. It has to be read with
// QColor::fromRgba(), because constructing a QColor from the QRgb ignores alpha.
constexpr QRgb kCardBorder = 0x262C72B1;
constexpr QRgb kInk = 0xFF1F3A52;
constexpr QRgb kMutedInk = 0xFF6A7F93;
constexpr int kMenuSize = 32;

// Each value has one child widget in the tile, so contentOf() must not list the same part twice
// for a message.
enum class Part { text, notice, invite, link, media };

// What a message shows below its header, in order, with the text of each part.
struct Content {
    struct Item {
        Part part;
        QString text;
        bool isImage = false;
    };
    QList<Item> items;
};

// Decides what is shown from the message and from shareCodeIn alone, so measuring and placing
// agree as long as both get the same services.
Content contentOf(const TextChatMessage &message, const ChatTileServices &services)
{
    Content content;
    const auto shareCode = [&](const QString &text) -> std::optional<QString> {
        return services.shareCodeIn && !text.isEmpty() ? services.shareCodeIn(text) : std::nullopt;
    };
    const QString text = message.text.value_or(QString());
    switch (message.kind) {
    case TextChatMessageKind::text:
        // Added even when empty: the layout counts an empty text as one line, so the tile keeps a
        // line below its header.
        content.items.append({Part::text, text});
        if (const auto code = shareCode(text)) {
            content.items.append({Part::invite, *code});
        }
        break;
    case TextChatMessageKind::link: {
        const QString url = message.linkUrl.value_or(QString());
        // A share code found in the URL puts the invite card in place of the link box. The caption
        // is trimmed here, so one of blanks alone adds no part.
        if (const auto code = shareCode(url)) {
            if (!text.trimmed().isEmpty()) {
                content.items.append({Part::text, text.trimmed()});
            }
            content.items.append({Part::invite, *code});
            break;
        }
        if (!text.isEmpty()) {
            content.items.append({Part::text, text});
        }
        if (!url.isEmpty()) { // a link that broke the link rule was dropped: no card
            content.items.append({Part::link, url});
        }
        break;
    }
    case TextChatMessageKind::image:
    case TextChatMessageKind::video:
        // Without its asset the message shows the notice alone, and its caption is left out too.
        if (!message.mediaAsset) {
            content.items.append({Part::notice, QStringLiteral("媒体已不可用")});
            break;
        }
        if (!text.isEmpty()) {
            content.items.append({Part::text, text});
        }
        content.items.append({Part::media, {}, message.kind == TextChatMessageKind::image});
        break;
    case TextChatMessageKind::unknown:
        content.items.append({Part::notice, QStringLiteral("暂不支持的消息类型")});
        break;
    }
    return content;
}

// The fonts must match those the constructor gives the children: body for text, small for notice
// and link. Otherwise a part gets a box of the wrong height.
int partHeight(const Content::Item &item, int width, const ChatTileFonts &fonts)
{
    switch (item.part) {
    case Part::text: return ChatTextBlock::heightFor(item.text, fonts.body, width);
    case Part::notice: return ChatTextBlock::heightFor(item.text, fonts.small, width);
    case Part::invite: return ChatInviteCard::height;
    case Part::link: return ChatLinkBox::heightFor(item.text, fonts.small, width);
    case Part::media: return ChatMediaAttachment::heightFor(item.isImage, width);
    }
    return 0;
}

// A tile 400 wide leaves 400 - 20 - 40 = 340 for the parts. The lower bound of 1 keeps the width
// positive in a very narrow tile.
int contentWidth(int width)
{
    return std::max(1, width - 2 * ChatMessageTile::padding - ChatMessageTile::contentIndent);
}

} // namespace

// The weight is raised on a copy of the style, so only the name is bold. measure() and the tile
// need the same fonts for their heights to agree.
ChatTileFonts ChatTileFonts::of(const QWidget *context)
{
    const auto theme = VantrelTheme::of(context);
    ChatTileFonts fonts;
    VantrelTextStyle name = theme->textTheme.labelLarge;
    name.weight = 700;
    fonts.name = theme->font(name);
    fonts.time = theme->font(theme->textTheme.labelSmall);
    fonts.body = theme->font(theme->textTheme.bodyMedium);
    fonts.small = theme->font(theme->textTheme.bodySmall);
    return fonts;
}

// The gap goes between parts, not after the last one. Parts of 20 and 40 give 10 + 32 + 6 + 20 + 6
// + 40 + 10 = 124. Any change to this sum has to be made in place() as well.
int ChatMessageTile::measure(const TextChatMessage &message, int width, const ChatTileFonts &fonts,
                             const ChatTileServices &services)
{
    const Content content = contentOf(message, services);
    const int inner = contentWidth(width);
    int height = padding + headerHeight + headerGap;
    for (qsizetype i = 0; i < content.items.size(); ++i) {
        height += (i > 0 ? partGap : 0) + partHeight(content.items.at(i), inner, fonts);
    }
    return height + padding;
}

// `services` must not be null, as it is dereferenced here and later without a test. The children
// are owned by the tile through their Qt parent.
ChatMessageTile::ChatMessageTile(std::shared_ptr<const ChatTileServices> services, ChatTileFonts fonts, QWidget *parent)
    : QWidget(parent), _services(std::move(services)), _fonts(std::move(fonts))
{
    _avatar = new VantrelUserAvatar({.seed = {}, .label = {}, .radius = avatarRadius, .controller = _services->avatars}, this);
    _name = new ElidedLabel(QString(), this);
    _name->setFont(_fonts.name);
    _name->setColor(QColor::fromRgba(kInk));
    _time = new QLabel(this);
    _time->setFont(_fonts.time);
    _time->setStyleSheet(QStringLiteral("color: #6A7F93;"));
    // The menu's callbacks hold this guarded pointer, which turns null when the tile is destroyed.
    // They read _message when they run, so a reused tile acts on the message it shows then.
    QPointer<ChatMessageTile> self(this);
    _menu = new VantrelSecondaryMenuButton(
        {.tooltip = QStringLiteral("消息操作"),
         .icon = VantrelIcon::moreVert,
         .items =
             [self] {
                 QList<VantrelSecondaryMenuItem> items{{VantrelIcon::flag, QStringLiteral("举报"), false,
                                                        QStringLiteral("report")}};
                 if (self && self->_message.canArchive) {
                     items.append({VantrelIcon::deleteOutline, QStringLiteral("删除"), true, QStringLiteral("archive")});
                 }
                 return items;
             },
         .onSelected =
             [self](const QVariant &value) {
                 if (!self) {
                     return;
                 }
                 // The id and the services are copied first, so both stay valid during the call
                 // even if the callback reuses or destroys the tile.
                 const QString id = self->_message.id;
                 const auto services = self->_services;
                 if (value.toString() == u"report" && services->report) {
                     services->report(id);
                 } else if (value.toString() == u"archive" && services->archive) {
                     services->archive(id);
                 }
             }},
        this);
    _menu->setObjectName(QStringLiteral("chat-message-menu"));
    _archiveBusy = new ChatSpinner(18, this);
    _archiveBusy->hide();
    _text = new ChatTextBlock(this);
    _text->setTextFont(_fonts.body);
    _text->setColor(QColor::fromRgba(kInk));
    _notice = new QLabel(this);
    _notice->setFont(_fonts.small);
    _notice->setTextFormat(Qt::PlainText);
    _notice->setStyleSheet(QStringLiteral("color: #6A7F93;"));
    _invite = new ChatInviteCard(this);
    _link = new ChatLinkBox(this);
    _link->setTextFont(_fonts.small);
    _media = new ChatMediaAttachment(this);
}

ChatMessageTile::~ChatMessageTile() = default;

// Clearing _message makes apply() see a change even if the same message comes back, so the media
// is bound again. apply() does not show the tile; that is left to the caller.
void ChatMessageTile::recycle()
{
    _media->unbind();
    _message = TextChatMessage();
    hide();
}

void ChatMessageTile::apply(const TextChatMessage &message, bool archiving)
{
    // Compared before _message is overwritten. An unchanged message skips place(), while the name,
    // the time label and the archiving state are refreshed on each call.
    const bool sameContent = message == _message;
    _message = message;
    _archiving = archiving;
    setObjectName(QStringLiteral("chat-message-") + message.id);
    _avatar->apply({.seed = message.author.memberId,
                    .label = message.author.displayName,
                    .radius = avatarRadius,
                    .avatarMediaId = message.author.avatarMediaId,
                    .islandId = _services->islandId,
                    .controller = _services->avatars});
    _name->setText(message.author.displayName);
    const QDateTime now = _services->now ? _services->now() : QDateTime::currentDateTimeUtc();
    _time->setText(relativeTimeLabel(message.createdAt, now));
    _menu->setMenuEnabled(!archiving);
    _archiveBusy->setVisible(archiving);
    if (!sameContent) {
        place();
    }
    update();
}

void ChatMessageTile::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    place();
}

void ChatMessageTile::place()
{
    const int w = width();
    _avatar->setGeometry(padding, padding, 2 * avatarRadius, 2 * avatarRadius);
    const int timeWidth = _time->sizeHint().width();
    const int headerLeft = padding + contentIndent;
    const int menuLeft = w - padding - kMenuSize;
    // The name gives way first: with w = 400 and a time 60 wide it gets at most 358 - 50 - 60 - 8
    // = 240. The time follows right after the name, however short that is.
    const int nameWidth = std::max(0, std::min(_name->sizeHint().width(), menuLeft - headerLeft - timeWidth - 8));
    _name->setGeometry(headerLeft, padding, nameWidth, headerHeight);
    _time->setGeometry(headerLeft + nameWidth + 8, padding, timeWidth, headerHeight);
    // The button reaches 8 pixels past its 32 pixel slot on each side, 48 in all, and stays
    // centred on it, where the spinner is centred too.
    _menu->setGeometry(menuLeft - 8, padding - 8, kMenuSize + 16, kMenuSize + 16);
    _archiveBusy->move(menuLeft + (kMenuSize - _archiveBusy->width()) / 2, padding + (headerHeight - _archiveBusy->height()) / 2);

    const int inner = contentWidth(w);
    const Content content = contentOf(_message, *_services);
    int y = padding + headerHeight + headerGap;
    _text->hide();
    _notice->hide();
    _invite->hide();
    _link->hide();
    // The media child is not hidden up front like the others: place() also runs on each resize,
    // and a message that still has media should not be unbound and hidden in between.
    bool mediaShown = false;
    for (qsizetype i = 0; i < content.items.size(); ++i) {
        const Content::Item &item = content.items.at(i);
        if (i > 0) {
            y += partGap;
        }
        const int h = partHeight(item, inner, _fonts);
        const QRect box(headerLeft, y, inner, h);
        switch (item.part) {
        case Part::text:
            _text->setText(item.text);
            _text->setGeometry(box);
            _text->show();
            break;
        case Part::notice:
            _notice->setText(item.text);
            _notice->setGeometry(box);
            _notice->show();
            break;
        case Part::invite: {
            _invite->setCode(item.text);
            // Code and services are captured by value, so the action does not depend on the tile's
            // current message.
            const QString code = item.text;
            const auto services = _services;
            _invite->setAction([services, code] {
                if (services->openShareCode) {
                    services->openShareCode(code);
                }
            });
            _invite->setGeometry(box);
            _invite->show();
            break;
        }
        case Part::link: {
            _link->setUrl(item.text);
            const QString url = item.text;
            const auto services = _services;
            _link->setAction([services, url] {
                if (services->openLink) {
                    services->openLink(url);
                }
            });
            _link->setGeometry(box);
            _link->show();
            break;
        }
        case Part::media:
            _media->setGeometry(box);
            _media->bind(_message, item.isImage, _services);
            _media->show();
            mediaShown = true;
            break;
        }
        y += h;
    }
    if (!mediaShown) {
        _media->unbind();
        _media->hide();
    }
}

void ChatMessageTile::paintEvent(QPaintEvent *)
{
    if (_message.kind == TextChatMessageKind::text) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The half pixel inset centres the 1 pixel pen on pixel centres: in a tile 100 wide the border
    // runs from 0.5 to 99.5 and is not clipped at the edge.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(card, QColor::fromRgba(kCardFill));
    painter.setPen(QPen(QColor::fromRgba(kCardBorder), 1));
    painter.drawPath(card);
}
