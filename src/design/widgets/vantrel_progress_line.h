#pragma once

// VantrelProgressLine: a linear progress bar, either indeterminate (a moving segment) or fixed
// at a value in 0..1, painted on a track. Hidden from accessibility by its users.

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class VantrelProgressLine final : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QColor bar;
        QColor track;
        bool roundedEnds = false;
    };

    explicit VantrelProgressLine(Look look, QWidget *parent = nullptr);

    void setIndeterminate();
    void setValue(double value);
    [[nodiscard]] std::optional<double> value() const { return _value; }
    [[nodiscard]] bool isIndeterminate() const { return !_value.has_value(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Look _look;
    std::optional<double> _value;
    QVariantAnimation _sweep;
};
