#pragma once

#include <QWidget>

// A rounded card of white glass with a hairline, as the player's bar, its menus and chips are drawn.
class ScreeningGlassCard final : public QWidget {
public:
    ScreeningGlassCard(double radius, QWidget *parent) : QWidget(parent), _radius(radius) {}

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _radius;
};
