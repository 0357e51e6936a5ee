#pragma once

// VantrelText: plain text in a theme text style that wraps into balanced lines: when the text
// needs more than one line at the width it is given, it is laid out at the narrowest width
// that keeps the same number of lines, so a paragraph never ends with a lone "码。". Each line
// is as tall as the style's line height and never less than the font's own height, so CJK
// glyphs are never clipped at the top or bottom. `maximumLines` (0: no limit) cuts the text
// with an ellipsis on its last line. Text is always shown as plain text.
//
//   auto *intro = new VantrelText(QStringLiteral("粘贴朋友发来的完整链接，或输入 VANT 开头的短码。"),
//                                 theme->textTheme.bodyMedium, this);
//   intro->setColor(VantrelControlTokens::mutedInk);

#include "design/theme/vantrel_theme.h"

#include <QWidget>

class VantrelText final : public QWidget {
    Q_OBJECT

public:
    VantrelText(QString text, VantrelTextStyle style, QWidget *parent = nullptr, int maximumLines = 0);

    // `base` in `colour`, with `weight` when given (0 keeps the base's), no extra letter spacing:
    // the tones of panel texts (slate headings, muted lines, error lines).
    [[nodiscard]] static VantrelTextStyle tinted(VantrelTextStyle base, QRgb colour, int weight = 0);

    void setText(const QString &text);
    [[nodiscard]] const QString &text() const { return _text; }
    void setColor(QRgb color);
    void setTextStyle(const VantrelTextStyle &style);
    void setAlignment(Qt::Alignment alignment);
    void setMaximumLines(int lines);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // The lines the text takes at `width` (balanced), as drawn.
    [[nodiscard]] QStringList linesAt(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    [[nodiscard]] QFont font() const;
    [[nodiscard]] int lineHeight() const;

    QString _text;
    VantrelTextStyle _style;
    int _maximumLines;
    Qt::Alignment _alignment = Qt::AlignLeft;
};
