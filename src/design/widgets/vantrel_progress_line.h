#pragma once

// VantrelProgressLine: a linear progress bar, either indeterminate (a moving segment) or fixed
// at a value in 0..1, painted on a track. Hidden from accessibility by its users. An
// indeterminate line may hold its segment back for a while after it is shown (`sweepDelayMs`):
// a wait shorter than that shows the track alone, with nothing moving.

#include <QTimer>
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
        int sweepDelayMs = 0;
    };

    // A wait of up to about a second keeps the user's flow and needs no moving indicator: the
    // delay of the lines that cover a wait which is often that short (the client's start).
    static constexpr int quickWaitMs = 1000;

    explicit VantrelProgressLine(Look look, QWidget *parent = nullptr);

    void setIndeterminate();
    void setValue(double value);
    [[nodiscard]] std::optional<double> value() const { return _value; }
    [[nodiscard]] bool isIndeterminate() const { return !_value.has_value(); }
    // Whether the segment moves now (an indeterminate line, shown, past its delay).
    [[nodiscard]] bool isSweeping() const { return _sweep.state() == QAbstractAnimation::Running; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _startSweep();
    void _stopSweep();

    Look _look;
    QTimer _delay;
    std::optional<double> _value;
    QVariantAnimation _sweep;
};
