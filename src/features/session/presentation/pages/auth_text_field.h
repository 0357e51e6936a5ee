#pragma once

// AuthTextField: a labelled text field of the sign-in screens. The label row may carry a text
// button on the right; an obscurable field has a visibility toggle at its end, a sibling of the
// line edit so that it can stay usable while the field is disabled. An error text, when set, is
// shown under the field and colours its border.

#include <QWidget>

#include <optional>

class AuthButton;
class QLabel;
class QLineEdit;
class QToolButton;

class AuthTextField final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString label;
        QString key; // object name of the line edit
        QString placeholder;
        int maxLength = 0; // none when 0
        bool email = false;
        bool obscurable = false;
        QString showTooltip; // the toggle's tooltip while obscured
        QString hideTooltip; // and while shown
    };

    explicit AuthTextField(Options options, QWidget *parent = nullptr);

    [[nodiscard]] QLineEdit *edit() const { return _edit; }
    [[nodiscard]] QString text() const;
    void setText(const QString &text);
    [[nodiscard]] QLabel *label() const { return _label; }

    // The text button at the right of the label row (created on first use).
    AuthButton *labelButton(const QString &text);
    [[nodiscard]] AuthButton *existingLabelButton() const { return _labelButton; }
    // Shows or hides that button; the label row is 48 px high with it and 24 px without.
    void setLabelButtonVisible(bool visible);

    [[nodiscard]] QToolButton *visibilityToggle() const { return _toggle; }
    [[nodiscard]] bool isObscured() const { return _obscured; }
    void setObscured(bool obscured);

    void setFieldEnabled(bool enabled);
    void setToggleEnabled(bool enabled);

    void setErrorText(const std::optional<QString> &text);
    [[nodiscard]] std::optional<QString> errorText() const;

signals:
    void submitted();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshStyle();
    void placeToggle();

    Options _options;
    QWidget *_labelRow;
    QLabel *_label;
    AuthButton *_labelButton = nullptr;
    QLineEdit *_edit;
    QToolButton *_toggle = nullptr;
    QLabel *_error;
    bool _obscured = true;
};
