#pragma once

// VantrelIconLabel: one icon glyph in a colour, `size` square, that lets pointer events through
// (the check of a chosen row, a notice's mark, a row's chevron).
//
//   row->addWidget(new VantrelIconLabel(VantrelIcon::checkCircle, VantrelControlTokens::accent, 18, row));

#include "design/widgets/vantrel_icons.h"

#include <QWidget>

class VantrelIconLabel final : public QWidget {
    Q_OBJECT

public:
    VantrelIconLabel(VantrelIcon icon, QRgb colour, int size, QWidget *parent = nullptr);

    void setIcon(VantrelIcon icon);
    void setColour(QRgb colour);
    [[nodiscard]] VantrelIcon icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VantrelIcon _icon;
    QRgb _colour;
};
