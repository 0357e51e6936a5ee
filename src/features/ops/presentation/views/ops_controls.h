#pragma once

// The controls of the console's panels and dialogs, made in one place so that they follow the
// design system's look and can move to its controls as those arrive: buttons (filled, outlined,
// text), an icon button, labelled one-line and multi-line text fields, a choice, a divider,
// plain-text labels, an expandable tile and the confirmation a coroutine can await (the dialog
// itself is OpsDialog, ops_dialog.h).
//
//   auto *archive = opsButton(QStringLiteral("下架语音泡"), OpsButtonKind::filled, OpsIconName::archive, this);
//   auto *reason = new OpsTextField(QStringLiteral("原因"), QStringLiteral("ops-voice-bubble-reason"), this);
//   OpsConfirmation confirmation{.title = ..., .message = ..., .confirm = QStringLiteral("确认")};
//   const bool yes = co_await opsConfirm(this, std::move(confirmation));

#include "features/ops/admin_ui/ops_navigation.h"

#include <QColor>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QAbstractButton;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
struct VantrelTextStyle;

enum class OpsButtonKind { filled, outlined, text };

// A tooltip that shows outside text as it is (a plain tooltip that looks like markup would be
// rendered as rich text).
[[nodiscard]] QString opsPlainTooltip(const QString &text);

// A colour as a style sheet value ("rgba(r,g,b,a)").
[[nodiscard]] QString opsCssColor(QRgb color);

[[nodiscard]] QPushButton *opsButton(const QString &text, OpsButtonKind kind, std::optional<OpsIconName> icon,
                                     QWidget *parent);
// A square icon button whose tooltip and accessible name are `label`.
[[nodiscard]] QToolButton *opsIconButton(OpsIconName icon, const QString &label, QWidget *parent);
// A label showing outside text as plain text in the style's font and colour; `lines` as
// themedTextLine (1: one line without wrapping, 0: wraps without limit).
[[nodiscard]] QLabel *opsText(const QString &text, const VantrelTextStyle &style, QWidget *parent, int lines = 0);
[[nodiscard]] QFrame *opsDivider(QWidget *parent);
// A dropdown in a rounded pale box; items carry their value as user data.
[[nodiscard]] QComboBox *opsChoice(QWidget *parent);

// A single-line text input with its label above and, with a maximum length, a counter below.
class OpsTextField final : public QWidget {
    Q_OBJECT

public:
    OpsTextField(const QString &label, const QString &key, QWidget *parent = nullptr, int maximumLength = 0);

    [[nodiscard]] QLineEdit *edit() const { return _edit; }
    [[nodiscard]] QString text() const;
    void setText(const QString &text);

private:
    void updateCounter();

    QLineEdit *_edit;
    QLabel *_counter = nullptr;
    int _maximumLength;
};

// A multi-line text input with its label above: it shows `minLines` to `maxLines` lines as its
// text grows (then scrolls), keeps line breaks, holds at most `maximumLength` characters and,
// with `counter`, counts them below.
class OpsTextArea final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString label;
        QString key;
        QString hint;
        int maximumLength = 0;
        int minLines = 1;
        int maxLines = 3;
        bool counter = true;
    };

    explicit OpsTextArea(Options options, QWidget *parent = nullptr);

    [[nodiscard]] QPlainTextEdit *edit() const { return _edit; }
    [[nodiscard]] QString text() const;
    void setText(const QString &text);

signals:
    void textChanged(const QString &text);

private:
    void follow();

    Options _options;
    QPlainTextEdit *_edit;
    QLabel *_counter = nullptr;
    bool _cutting = false;
};

// An expandable tile: a header (an optional leading icon, the title, an optional subtitle and a
// chevron) that opens and closes the body under it. Closed at first unless `open`.
class OpsExpandable final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString title;
        QString subtitle;
        std::optional<OpsIconName> leading;
        QColor leadingColor;
        QString key;
        bool open = false;
    };

    OpsExpandable(Options options, QWidget *body, QWidget *parent);

    [[nodiscard]] bool isOpen() const;
    void setOpen(bool open);
    [[nodiscard]] QAbstractButton *header() const;
    [[nodiscard]] QWidget *body() const { return _body; }

signals:
    void toggled(bool open);

private:
    QPushButton *_header;
    QLabel *_chevron;
    QWidget *_body;
};

struct OpsConfirmation {
    QString title;
    QString message; // plain text, line breaks kept
    QString cancel = QStringLiteral("取消");
    QString confirm = QStringLiteral("确认");
    QString key = QStringLiteral("ops-confirm-dialog");
};

// True only when the confirming action was pressed; cancel, Escape or a click outside give false.
[[nodiscard]] QCoro::Task<bool> opsConfirm(QWidget *context, OpsConfirmation confirmation);
