#pragma once

// AuthNotice: a rounded box tinted with the error or the primary container colour, holding a
// message in the small body style; its accessible name is the message. The page-wide failure
// notice is the error style with the error icon in front.

#include <QWidget>

class QLabel;

enum class AuthNoticeStyle { error, info };

class AuthNotice final : public QWidget {
    Q_OBJECT

public:
    AuthNotice(AuthNoticeStyle style, const QString &text, bool withIcon = false, QWidget *parent = nullptr);

    [[nodiscard]] AuthNoticeStyle noticeStyle() const { return _style; }
    [[nodiscard]] QString text() const;
    void setText(const QString &text);
    [[nodiscard]] QLabel *textLabel() const { return _text; }
    // The tint the box is filled with.
    [[nodiscard]] QColor tint() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshStyle();

    AuthNoticeStyle _style;
    QLabel *_icon = nullptr;
    QLabel *_text;
};
