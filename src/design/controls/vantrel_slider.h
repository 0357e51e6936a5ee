#pragma once

// VantrelSlider: a horizontal slider in the HUD's look over a real range (0..1 by default): a
// 4-high rounded track, filled in the accent blue up to the value, and a white 18 px thumb with
// an accent ring; 48 high as a touch target. `valueChanged(double)` reports every move of the
// user's drag or keys, `released(double)` the end of a drag (and each key step), so a caller
// can preview while dragging and commit once. setValue from code reports nothing. With
// `divisions` the value stops only at that many equal steps of the range (a count of people,
// a zoom in tenths), whether dragged or stepped with the keys.
//
//   auto *volume = new VantrelSlider({.key = QStringLiteral("listening-volume")}, this);
//   connect(volume, &VantrelSlider::valueChanged, this, [this](double v) { preview(v); });
//   connect(volume, &VantrelSlider::released, this, [this](double v) { commit(v); });

#include <QWidget>

class VantrelSlider final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString key;
        double minimum = 0;
        double maximum = 1;
        double step = 0.05; // of one arrow key press (one division with `divisions`)
        int divisions = 0;  // 0: any value of the range
        QString accessibleName;
    };

    explicit VantrelSlider(Options options, QWidget *parent = nullptr);

    [[nodiscard]] double value() const { return _value; }
    void setValue(double value);
    // Moves to the value (to its nearest stop) as the user would: valueChanged and released follow.
    void choose(double value);
    [[nodiscard]] bool isDragging() const { return _dragging; }
    [[nodiscard]] QSize sizeHint() const override { return {160, 48}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return {64, 48}; }
    // The x of the thumb's centre for a value, in this widget's coordinates (for tests).
    [[nodiscard]] int xFor(double value) const;

signals:
    void valueChanged(double value);
    void released(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    [[nodiscard]] double valueAt(double x) const;
    [[nodiscard]] double snapped(double value) const;
    [[nodiscard]] double keyStep() const;
    void moveTo(double value);

    Options _options;
    double _value = 0;
    bool _dragging = false;
};
