#pragma once

// VantrelTextField: a labelled text field in the HUD's look: the label above (label-medium,
// muted), a rounded glass box (radius 14, hairline border, accent border while focused, red
// with an error) holding an optional leading icon and the editor, and under it either the
// error or the helper line. An error shown under the field goes the moment the user edits the
// field, so a corrected field never keeps a stale message. `lines` above 1 gives a plain-text
// editor that many lines high (the description of an island), growing with its text up to
// `maxLines` and scrolling beyond; Tab then moves on. `maximumLength` stops input (typed or
// pasted) at that many UTF-16 units, and `counter` shows "n/maximum" at the right under the box.
//
//   auto *name = new VantrelTextField({.label = QStringLiteral("岛名"), .icon = VantrelIcon::landscape,
//                                      .key = QStringLiteral("create-island-name-field")}, this);
//   connect(name->lineEdit(), &QLineEdit::returnPressed, this, [this] { submit(); });
//   name->setError(QStringLiteral("请输入岛名。"));

#include "design/widgets/vantrel_icons.h"

#include <QWidget>

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class VantrelText;

class VantrelTextField final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString label;
        QString placeholder;
        std::optional<VantrelIcon> icon;
        QString key;    // the editor's object name
        QString helper; // shown under the field while there is no error
        int lines = 1;
        int maxLines = 0; // above `lines`: the plain-text editor grows up to this many
        int maximumLength = 0; // 0: no limit
        bool counter = false;
        bool password = false;
    };

    explicit VantrelTextField(Options options, QWidget *parent = nullptr);

    [[nodiscard]] QString text() const;
    void setText(const QString &text);
    // Null with `lines` above 1.
    [[nodiscard]] QLineEdit *lineEdit() const { return _line; }
    // Null with one line.
    [[nodiscard]] QPlainTextEdit *plainTextEdit() const { return _plain; }
    [[nodiscard]] QWidget *editor() const;

    // Shows the error under the field (empty: none); it stays until the next edit.
    void setError(const QString &error);
    [[nodiscard]] QString error() const;
    // Whether an input method composition is open in the editor (Enter then commits it).
    [[nodiscard]] bool isComposing() const { return _composing; }
    // "n/maximum" while the counter shows, else empty.
    [[nodiscard]] QString counterText() const;

signals:
    void textEdited();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    class Box;
    void edited();
    void plainTextChanged();
    void updateCounter();

    Options _options;
    Box *_box = nullptr;
    QLineEdit *_line = nullptr;
    QPlainTextEdit *_plain = nullptr;
    VantrelText *_note = nullptr;
    VantrelText *_counter = nullptr;
    QString _error;
    bool _composing = false;
};
