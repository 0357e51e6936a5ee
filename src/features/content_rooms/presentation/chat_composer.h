#pragma once

// ChatComposer: the chat's input: a pending attachment above the text field, an upload bar while
// one runs, and the row of attachment buttons, the shortcut hint and the send button, which
// collapse into an "添加附件" menu below 420 px. Ctrl+Enter (⌘+Enter) sends; Enter alone never
// does; the hint and the tooltip write the shortcut as the configured platform's keyboard has it.
// The panel owns what happens: the composer only calls the actions it was given.

#include "core/config/vantrel_client_platform.h"
#include "features/content_rooms/domain/content_room_values.h"
#include "features/content_rooms/media/content_media_draft.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ChatSpinner;
class ElidedLabel;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class QPushButton;
class VantrelProgressLine;
class VantrelSecondaryMenuButton;

// "1023 B", "1.0 KB", "1024.0 KB", "1.0 MB".
[[nodiscard]] QString formatChatFileSize(qint64 bytes);

// The send shortcut as written on the platform: "Ctrl + Enter" where no keyboard has ⌘ (Windows,
// Android), "Ctrl/⌘ + Enter" for the web client, which may run on a Mac.
[[nodiscard]] QString chatSendShortcut(VantrelClientPlatform platform);

class ChatComposer final : public QWidget {
    Q_OBJECT

public:
    static constexpr int textLimit = 2000;
    static constexpr int captionLimit = 500;

    struct Actions {
        std::function<void()> send;
        std::function<void()> removePending;
        std::function<void()> pickImage;
        std::function<void()> pickVideo;
        std::function<void()> composeLink;
    };
    struct Inputs {
        bool compact = false;
        bool isSending = false;
        std::optional<int> uploadProgress;
        std::optional<ContentMediaDraft> pending;
        TextChatMessageKind pendingKind = TextChatMessageKind::image;
        // The window's width, for the field's least number of lines.
        int windowWidth = 1280;
        double textScale = 1.0;
    };

    explicit ChatComposer(Actions actions, VantrelClientPlatform platform = VantrelClientPlatform::windows,
                          QWidget *parent = nullptr);
    ~ChatComposer() override;

    void apply(Inputs inputs);
    [[nodiscard]] QPlainTextEdit *field() const { return _field; }
    [[nodiscard]] QString text() const;
    // Sets the text without it counting as typed by the user (the panel's own changes).
    void setText(const QString &text);
    [[nodiscard]] bool canSubmit() const;
    [[nodiscard]] QPushButton *sendButton() const { return _send; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void enforceLimit();
    void fitField();
    void submit();
    [[nodiscard]] int limit() const;

    Actions _actions;
    Inputs _inputs;
    QWidget *_preview = nullptr;
    QLabel *_previewIcon = nullptr;
    ElidedLabel *_previewName = nullptr;
    QLabel *_previewDetails = nullptr;
    QToolButton *_previewRemove = nullptr;
    QPlainTextEdit *_field = nullptr;
    QLabel *_counter = nullptr;
    VantrelProgressLine *_progress = nullptr;
    QWidget *_row = nullptr;
    QToolButton *_image = nullptr;
    QToolButton *_video = nullptr;
    QToolButton *_link = nullptr;
    VantrelSecondaryMenuButton *_add = nullptr;
    QLabel *_hint = nullptr;
    QPushButton *_send = nullptr;
    bool _limiting = false;
};
