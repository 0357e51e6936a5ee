#pragma once

// VantrelScrollArea: the scrolling body of panels, dialogs and lanes: no frame, a clear
// background (the glass shows through), vertical scrolling only, and a thin rounded scroll bar
// in the HUD's ink that only shows when the content is taller than the area. The content
// widget takes the area's width; `contentHeightFor` is the height it asks at a width.
//
//   auto *scroll = new VantrelScrollArea(this);
//   scroll->setContent(body);

#include <QScrollArea>

class VantrelScrollArea final : public QScrollArea {
    Q_OBJECT

public:
    explicit VantrelScrollArea(QWidget *parent = nullptr);

    // setWidget, keeping the content clear (QScrollArea fills it with the window colour).
    void setContent(QWidget *content);

    // The height the content asks for at `width` (its height-for-width, else its size hint).
    [[nodiscard]] int contentHeightFor(int width) const;
};
