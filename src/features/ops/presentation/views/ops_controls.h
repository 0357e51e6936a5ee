#pragma once

// The controls of the console's panels and dialogs, made in one place so that they follow the
// design system's look and can move to its controls as those arrive: buttons (filled, outlined,
// text), an icon button, a labelled text field, a choice, a divider, plain-text labels and a
// modal dialog frame that a coroutine can await.
//
//   auto *archive = opsButton(QStringLiteral("下架语音泡"), OpsButtonKind::filled, OpsIconName::archive, this);
//   auto *reason = new OpsTextField(QStringLiteral("原因"), QStringLiteral("ops-voice-bubble-reason"), this);
//   const bool yes = co_await opsConfirm(this, {.title = ..., .message = ..., .confirm = QStringLiteral("确认")});

#include "features/ops/admin_ui/ops_navigation.h"

#include <QDialog>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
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

// A modal dialog of the console: a title, a scrollable body and a row of actions at the end.
class OpsDialog final : public QDialog {
    Q_OBJECT

public:
    OpsDialog(const QString &title, const QString &key, int width, QWidget *parent);

    [[nodiscard]] QVBoxLayout *body() const { return _body; }
    // A button in the action row; `result` (QDialog::Accepted or Rejected) closes the dialog with it,
    // none leaves the click to the caller.
    QPushButton *addAction(const QString &text, OpsButtonKind kind, std::optional<int> result);
    // Grows the body to show all of its content, up to a height from which it scrolls.
    void fitContent();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QVBoxLayout *_body;
    QHBoxLayout *_actions;
    QWidget *_content;
    QWidget *_scroll;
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
