/*
 * Builds the composer's widgets once and afterwards only adjusts them to the latest inputs and the
 * text in the field. An edit and a call of apply() take the same path: cut the text to the limit,
 * fit the field's height, then refresh labels, visibility and enabled states. The send button and
 * the keyboard shortcut meet in submit(), which asks canSubmit() before it calls the send action.
 * That action receives no text, and the field keeps its content until setText() or the user
 * changes it.
 */
#include "features/content_rooms/presentation/chat_composer.h"

#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/elided_label.h"
#include "design/widgets/vantrel_progress_line.h"
#include "features/content_rooms/data/unsent_text_document.h"
#include "features/content_rooms/presentation/chat_icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

QColor accent()
{
    return QColor(0x2C, 0x72, 0xB1);
}

constexpr int kIconButton = 48;
// These widths are compared separately: a row 440 wide shows the three attachment buttons but no
// shortcut hint, which needs 460.
constexpr int kWideRow = 420;
constexpr int kHintRow = 460;

// The button shows only an icon, so the tooltip doubles as the name that screen readers announce.
QToolButton *iconButton(ChatIcon icon, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(chatIcon(icon, accent(), 24));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setMinimumSize(kIconButton, kIconButton);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Cut to `limit` code points (a surrogate pair counts once).
QString cutToCodePoints(const QString &text, int limit)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The check comes before the character is consumed, so the cut falls between code points.
        // With a limit of 2, "a", an emoji pair and "b" give left(3): "a" and the whole pair.
        if (count == limit) {
            return text.left(i);
        }
        // An unpaired surrogate is not skipped over and counts as one by itself.
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return text;
}

} // namespace

QString formatChatFileSize(qint64 bytes)
{
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    // The unit is chosen from the byte count before rounding, so 1048575 bytes stay in KB and
    // print as "1024.0 KB".
    if (bytes < 1048576) {
        return QString::number(double(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString chatSendShortcut(VantrelClientPlatform platform)
{
    return platform == VantrelClientPlatform::web ? QStringLiteral("Ctrl/⌘ + Enter") : QStringLiteral("Ctrl + Enter");
}

ChatComposer::ChatComposer(Actions actions, VantrelClientPlatform platform, QWidget *parent)
    : QWidget(parent)
    , _actions(std::move(actions))
{
    setObjectName(QStringLiteral("text-chat-composer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    _preview = new QWidget(this);
    _preview->setObjectName(QStringLiteral("text-chat-pending-media"));
    auto *preview = new QHBoxLayout(_preview);
    preview->setContentsMargins(8, 4, 4, 4);
    _previewIcon = new QLabel(_preview);
    _previewIcon->setFixedSize(28, 28);
    preview->addWidget(_previewIcon);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    _previewName = new ElidedLabel(QString(), _preview);
    _previewDetails = new QLabel(_preview);
    _previewDetails->setTextFormat(Qt::PlainText);
    names->addWidget(_previewName);
    names->addWidget(_previewDetails);
    preview->addLayout(names, 1);
    _previewRemove = iconButton(ChatIcon::close, QStringLiteral("移除附件"), _preview);
    _previewRemove->setObjectName(QStringLiteral("text-chat-remove-media"));
    connect(_previewRemove, &QToolButton::clicked, this, [this] {
        if (_actions.removePending) {
            _actions.removePending();
        }
    });
    preview->addWidget(_previewRemove);
    column->addWidget(_preview);

    _field = new QPlainTextEdit(this);
    _field->setObjectName(QStringLiteral("text-chat-input"));
    // Tab moves the focus on instead of typing a tab into the message.
    _field->setTabChangesFocus(true);
    // The filter sees key presses before the field does, which lets the shortcut act without
    // inserting a line break.
    _field->installEventFilter(this);
    // The limit goes first because it may replace the text; height and labels are then taken from
    // what remains. A cut emits textChanged again, so this handler runs nested once.
    connect(_field, &QPlainTextEdit::textChanged, this, [this] {
        enforceLimit();
        fitField();
        refresh();
    });
    column->addWidget(_field);
    _counter = new QLabel(this);
    _counter->setAlignment(Qt::AlignRight);
    column->addWidget(_counter);

    _progress = new VantrelProgressLine({.bar = accent(), .track = QColor(0xDD, 0xE9, 0xF2), .roundedEnds = true}, this);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);

    _row = new QWidget(this);
    auto *row = new QHBoxLayout(_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    _image = iconButton(ChatIcon::image, QStringLiteral("发送图片"), _row);
    _image->setObjectName(QStringLiteral("text-chat-pick-image"));
    _video = iconButton(ChatIcon::video, QStringLiteral("发送视频"), _row);
    _video->setObjectName(QStringLiteral("text-chat-pick-video"));
    _link = iconButton(ChatIcon::link, QStringLiteral("发送链接"), _row);
    _link->setObjectName(QStringLiteral("text-chat-compose-link"));
    // Takes a pointer to the member rather than the function itself, so the action is looked up in
    // _actions at each click. An empty action makes the click do nothing.
    const auto call = [this](std::function<void()> Actions::*member) {
        return [this, member] {
            if (const auto &action = _actions.*member) {
                action();
            }
        };
    };
    // The menu callback holds a guarded pointer, so a choice that arrives after the composer is
    // destroyed is dropped.
    QPointer<ChatComposer> self(this);
    _add = new VantrelSecondaryMenuButton(
        {.tooltip = QStringLiteral("添加附件"),
         .icon = VantrelIcon::add,
         .items =
             [] {
                 return QList<VantrelSecondaryMenuItem>{
                     {VantrelIcon::image, QStringLiteral("图片"), false, QStringLiteral("image")},
                     {VantrelIcon::movie, QStringLiteral("视频"), false, QStringLiteral("video")},
                     {VantrelIcon::link, QStringLiteral("链接"), false, QStringLiteral("link")}};
             },
         .onSelected =
             [self](const QVariant &value) {
                 if (!self) {
                     return;
                 }
                 const Actions &actions = self->_actions;
                 const QString choice = value.toString();
                 // A value other than "image" or "video" selects the link action.
                 const std::function<void()> &action = choice == u"image"   ? actions.pickImage
                                                       : choice == u"video" ? actions.pickVideo
                                                                            : actions.composeLink;
                 if (action) {
                     action();
                 }
             },
         .key = QStringLiteral("text-chat-add"),
         .size = QSize(kIconButton, kIconButton)},
        _row);
    connect(_image, &QToolButton::clicked, this, call(&Actions::pickImage));
    connect(_video, &QToolButton::clicked, this, call(&Actions::pickVideo));
    connect(_link, &QToolButton::clicked, this, call(&Actions::composeLink));
    row->addWidget(_image);
    row->addWidget(_video);
    row->addWidget(_link);
    row->addWidget(_add);
    row->addStretch(1);
    const QString shortcut = chatSendShortcut(platform);
    _hint = new QLabel(shortcut + QStringLiteral(" 发送"), _row);
    _hint->setObjectName(QStringLiteral("text-chat-shortcut-hint"));
    _hint->setStyleSheet(QStringLiteral("color: #6A7F93;"));
    row->addWidget(_hint);
    _send = new QPushButton(_row);
    _send->setObjectName(QStringLiteral("text-chat-send"));
    _send->setToolTip(QStringLiteral("发送（") + shortcut + QStringLiteral("）"));
    _send->setMinimumHeight(40);
    _send->setMinimumWidth(112);
    _send->setCursor(Qt::PointingHandCursor);
    _send->setStyleSheet(QStringLiteral("QPushButton { background: #2C72B1; color: white; border: none; border-radius: 20px;"
                                        " padding: 0 18px; font-weight: 600; }"
                                        "QPushButton:disabled { background: #B9CFE2; color: #F4F8FB; }"));
    connect(_send, &QPushButton::clicked, this, [this] { submit(); });
    row->addWidget(_send);
    column->addWidget(_row);

    // Brings labels and visibility in line with the default inputs before the first apply().
    refresh();
}

ChatComposer::~ChatComposer() = default;

QString ChatComposer::text() const
{
    return _field->toPlainText();
}

// setPlainText() puts the cursor at the start and emits textChanged, so the limit applies to text
// set here too. Moving the cursor to the end lets typing continue after the new text.
void ChatComposer::setText(const QString &text)
{
    _field->setPlainText(text);
    QTextCursor cursor = _field->textCursor();
    cursor.movePosition(QTextCursor::End);
    _field->setTextCursor(cursor);
}

int ChatComposer::limit() const
{
    return _inputs.pending ? captionLimit : textLimit;
}

// An attachment may go without a caption, but without one the text needs something other than
// white space. Nothing can be submitted while a send is running.
bool ChatComposer::canSubmit() const
{
    return !_inputs.isSending && (_inputs.pending || !text().trimmed().isEmpty());
}

// The shortcut gets here without passing the button, so its disabled state is not enough and the
// condition is checked again.
void ChatComposer::submit()
{
    if (canSubmit() && _actions.send) {
        _actions.send();
    }
}

void ChatComposer::apply(Inputs inputs)
{
    // Has to be compared before the new inputs overwrite the old. Adding an attachment lowers the
    // limit from 2000 to 500, so a text of 800 code points is cut at once rather than at the next
    // edit.
    const bool limitChanged = inputs.pending.has_value() != _inputs.pending.has_value();
    _inputs = std::move(inputs);
    if (limitChanged) {
        enforceLimit();
    }
    fitField();
    refresh();
}

void ChatComposer::enforceLimit()
{
    // setText() below triggers textChanged, which calls this method again before it returns; the
    // flag ends that inner call.
    if (_limiting) {
        return;
    }
    const QString current = text();
    if (codePointCount(current) <= limit()) {
        return;
    }
    _limiting = true;
    setText(cutToCodePoints(current, limit()));
    _limiting = false;
}

void ChatComposer::fitField()
{
    // Large text makes a window count as narrower: 1280 at scale 1.5 gives 853 and is wide, at
    // scale 2 it gives 640 and is not. The lower bound of 0.1 keeps a zero scale from dividing.
    const bool wide = _inputs.windowWidth >= 900 && _inputs.windowWidth / std::max(0.1, _inputs.textScale) >= 700;
    const int maxLines = _inputs.compact ? (_inputs.pending ? 1 : 2) : 5;
    // The least number of lines is capped by the most, so clamp() below gets a valid range. A
    // wide, non-compact composer starts at two lines, others at one.
    const int minLines = std::min(maxLines, !_inputs.compact && wide ? 2 : 1);
    const QFontMetrics metrics(_field->font());
    const int lineHeight = metrics.lineSpacing();
    int lines = 0;
    for (QTextBlock block = _field->document()->begin(); block.isValid(); block = block.next()) {
        // Counts lines as wrapped, so one long paragraph can add several. A block without a
        // finished layout counts as one.
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    // Seven lines with a maximum of five give a field five lines high; the rest is reached by
    // scrolling.
    const int shown = std::clamp(lines, minLines, maxLines);
    const int frame = 2 * (_field->frameWidth() + int(_field->document()->documentMargin())) + 4;
    _field->setFixedHeight(shown * lineHeight + frame);
    _field->setLineWrapMode(maxLines <= 1 ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}

// Derives everything from the inputs, the text and the row's width, so it can be repeated after a
// change to any of them.
void ChatComposer::refresh()
{
    const bool sending = _inputs.isSending;
    // Read-only rather than disabled, so the text can still be selected while it is being sent.
    _field->setReadOnly(sending);
    _field->setPlaceholderText(_inputs.pending ? QStringLiteral("补充说明（可选）…") : QStringLiteral("说点什么…"));
    const bool showCounter = _inputs.pending && !_inputs.compact;
    _counter->setVisible(showCounter);
    if (showCounter) {
        _counter->setText(QStringLiteral("%1/%2").arg(codePointCount(text())).arg(captionLimit));
    }

    _preview->setVisible(_inputs.pending.has_value());
    if (_inputs.pending) {
        const bool video = _inputs.pendingKind == TextChatMessageKind::video;
        _previewIcon->setPixmap(chatIcon(video ? ChatIcon::video : ChatIcon::image, accent(), 28).pixmap(28, 28));
        _previewName->setText(_inputs.pending->fileName);
        _previewDetails->setText((video ? QStringLiteral("视频") : QStringLiteral("图片")) + QStringLiteral(" · ") +
                                 formatChatFileSize(_inputs.pending->sizeBytes));
        _previewRemove->setEnabled(!sending);
    }

    _progress->setVisible(_inputs.uploadProgress.has_value());
    if (_inputs.uploadProgress) {
        // Progress arrives in percent and the bar takes a fraction: 45 becomes 0.45.
        _progress->setValue(*_inputs.uploadProgress / 100.0);
    }

    const int rowWidth = _row->width() > 0 ? _row->width() : width();
    const bool wide = rowWidth >= kWideRow;
    for (QToolButton *button : {_image, _video, _link}) {
        button->setVisible(wide);
        button->setEnabled(!sending);
    }
    _add->setVisible(!wide);
    _add->setMenuEnabled(!sending);
    _hint->setVisible(rowWidth >= kHintRow && _inputs.textScale <= 1.3);

    // Sending takes precedence over a pending attachment, which may still be set during the
    // upload.
    if (sending) {
        _send->setIcon(QIcon());
        _send->setText(QStringLiteral("发送中"));
    } else if (_inputs.pending) {
        _send->setIcon(chatIcon(ChatIcon::upload, Qt::white, 18));
        _send->setText(_inputs.pendingKind == TextChatMessageKind::video ? QStringLiteral("发送视频")
                                                                         : QStringLiteral("发送图片"));
    } else {
        _send->setIcon(chatIcon(ChatIcon::send, Qt::white, 18));
        _send->setText(QStringLiteral("发送"));
    }
    _send->setEnabled(canSubmit());
}

void ChatComposer::resizeEvent(QResizeEvent *event)
{
    // The new width decides between the buttons and the menu, hence the refresh on each resize.
    QWidget::resizeEvent(event);
    refresh();
}

bool ChatComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Qt reports ⌘ as ControlModifier on macOS and the Control key as MetaModifier, so either
        // one is accepted.
        if (enter && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            submit();
            // The key is consumed even when submit() declines, so the shortcut does not reach the
            // field.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
