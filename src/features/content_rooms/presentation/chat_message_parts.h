#pragma once

// The pieces inside a chat message tile: the island-invite card, the link box, the media
// attachment (an image or the button that opens a video) and a small spinner. Each paints itself
// from what it is given and calls the action it holds.

#include "base/async/shared_future.h"
#include "base/async/subscription.h"
#include "features/content_rooms/presentation/chat_tile_services.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

struct TextChatMessage;

// A small indeterminate ring, turning while shown.
class ChatSpinner final : public QWidget {
    Q_OBJECT

public:
    explicit ChatSpinner(int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation _turn;
};

// A tappable area announced to assistive technology; subclasses paint it.
class ChatTappable : public QWidget {
    Q_OBJECT

public:
    explicit ChatTappable(QWidget *parent = nullptr);
    void setAction(std::function<void()> action) { _action = std::move(action); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    [[nodiscard]] bool hovered() const { return _hovered; }

private:
    std::function<void()> _action;
    bool _hovered = false;
};

// "Vantrel 岛屿邀请" with the share code, tapping goes to the code's join page.
class ChatInviteCard final : public ChatTappable {
    Q_OBJECT

public:
    static constexpr int height = 60;
    explicit ChatInviteCard(QWidget *parent = nullptr);
    void setCode(const QString &code);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _code;
};

class ChatTextBlock;

// The URL of a link message on two lines at most, tapping opens it.
class ChatLinkBox final : public ChatTappable {
    Q_OBJECT

public:
    explicit ChatLinkBox(QWidget *parent = nullptr);
    void setUrl(const QString &url);
    // The font `heightFor` measured the URL in.
    void setTextFont(const QFont &font);
    [[nodiscard]] const QString &url() const { return _url; }
    // The URL as shown, cut to two lines.
    [[nodiscard]] ChatTextBlock *urlText() const { return _text; }
    [[nodiscard]] static int heightFor(const QString &url, const QFont &font, int width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString _url;
    ChatTextBlock *_text;
};

// A message's image or video, read through its attachment when the tile shows it.
class ChatMediaAttachment final : public ChatTappable {
    Q_OBJECT

public:
    enum class Shown { loading, unavailable, image, video };
    static constexpr int maxImageHeight = 260;

    explicit ChatMediaAttachment(QWidget *parent = nullptr);
    ~ChatMediaAttachment() override;

    // Reads the attachment of `message` (image or video) anew unless it already shows it.
    void bind(const TextChatMessage &message, bool isImage, const std::shared_ptr<const ChatTileServices> &services);
    void unbind();
    [[nodiscard]] Shown shown() const { return _shown; }

    [[nodiscard]] static int heightFor(bool isImage, int width);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showAsset(const MediaAsset &asset);
    QCoro::Task<void> loadPicture(QString url);
    void setShown(Shown shown);

    std::shared_ptr<const ChatTileServices> _services;
    QString _messageId;
    QString _fileName;
    bool _isImage = true;
    std::optional<qint64> _durationMs;
    async::Subscription _hold;
    quint64 _generation = 0;
    Shown _shown = Shown::loading;
    QImage _picture;
    ChatSpinner *_spinner = nullptr;
};

// "Vantrel-image-" + the message id + the extension of its type (jpg, webp, else png).
[[nodiscard]] QString chatImageFileName(const QString &messageId, const QString &mimeType);
