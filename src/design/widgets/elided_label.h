#pragma once

// ElidedLabel: one line of text cut with an ellipsis at the end when it does not fit.

#include <QWidget>

class ElidedLabel final : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    void setText(const QString &text);
    [[nodiscard]] const QString &text() const { return _text; }
    void setColor(const QColor &color);
    [[nodiscard]] QString displayedText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] int fullWidth() const;

    QString _text;
    QColor _color;
};
