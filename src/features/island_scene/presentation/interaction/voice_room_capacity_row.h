#pragma once

// The capacity row of the voice-room dialogs: on the left the text ("上限 8 人"), on the right a
// 180 wide slider from 2 to 50 that stops at every whole number of people.

#include <QString>
#include <QWidget>

class VantrelSlider;
class VantrelText;

class VoiceRoomCapacityRow final : public QWidget {
    Q_OBJECT

public:
    // `label` leads the text: "上限", or "语音人数" in a screening room.
    VoiceRoomCapacityRow(QString label, int capacity, QWidget *parent = nullptr);

    // The slider's value rounded: what the text shows and the dialog returns.
    [[nodiscard]] int capacity() const;

private:
    void showCapacity();

    QString _label;
    VantrelText *_text = nullptr;
    VantrelSlider *_slider = nullptr;
};
