#pragma once

// ContentRoomStatusStrip: the head of a room's panel: a 34 × 34 tile with the headphones, the
// title "岛屿共享歌单" over a subtitle, then the optional action button and the refresh control.
// In one row as a rule; stacked (the title on top, the controls below it at the right end) when
// narrower than 330 px or with text scaled by 1.55 or more.
//
//   auto *strip = new ContentRoomStatusStrip(refreshButton, uploadButton, panel);
//   strip->setSubtitle(QStringLiteral("播放只在本机 · 你可以上传音乐"));

#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QLabel;

class ContentRoomStatusStrip final : public QWidget {
    Q_OBJECT

public:
    static constexpr int stackedBelowWidth = 330;
    static constexpr double stackedFromTextScale = 1.55;

    // Takes `refresh` and `action` (may be null) as its children.
    ContentRoomStatusStrip(QWidget *refresh, QWidget *action, QWidget *parent = nullptr);

    void setSubtitle(const QString &subtitle);
    [[nodiscard]] bool isStacked() const { return _stacked; }
    [[nodiscard]] static bool stackedFor(int width, double textScale);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void arrange();

    QBoxLayout *_layout = nullptr;
    QWidget *_titleBlock = nullptr;
    QWidget *_controls = nullptr;
    QLabel *_subtitle = nullptr;
    bool _stacked = false;
};
