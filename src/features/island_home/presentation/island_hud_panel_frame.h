#pragma once

// IslandHudPanelFrame: the frame of the island's side panel: a heading at least 60 high (the
// kind's icon on a pale tile, its title in title-medium semi-bold on one line, the close button
// "收起面板"), a hairline fading from light blue, and the body inset 8 / 4 / 8 / 8. With a
// scrollable body the frame is as tall as its content (naturalHeight) and the body scrolls
// within the height it is given; otherwise the body fills the frame and the content scrolls
// itself. The body is keyed by the title, so a panel of another kind starts afresh.
//
//   auto *frame = new IslandHudPanelFrame(IslandHudPanelKind::members, content, /*scrollableBody=*/true, close);
//   const int height = frame->naturalHeight(360);

#include "design/widgets/vantrel_icons.h"
#include "features/island_home/domain/island_hud_layout_metrics.h"

#include <QWidget>

#include <functional>

class VantrelIconButton;
class VantrelScrollArea;

// The icon of each panel kind: its tile, rail button and menu entry.
[[nodiscard]] VantrelIcon islandHudPanelIcon(IslandHudPanelKind kind);

class IslandHudPanelFrame final : public QWidget {
    Q_OBJECT

public:
    static constexpr int headingHeight = 60;

    IslandHudPanelFrame(IslandHudPanelKind kind, QWidget *content, bool scrollableBody, std::function<void()> onClose,
                        QWidget *parent = nullptr);

    [[nodiscard]] IslandHudPanelKind kind() const { return _kind; }
    [[nodiscard]] QWidget *content() const { return _content; }
    [[nodiscard]] bool scrollableBody() const { return _scroll != nullptr; }
    [[nodiscard]] VantrelIconButton *closeButton() const { return _close; }
    // The height the frame asks for at `width`: heading, hairline and the whole content.
    [[nodiscard]] int naturalHeight(int width) const;

signals:
    // The content asked for another size (it loaded, it grew): the HUD measures again.
    void contentResized();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    IslandHudPanelKind _kind;
    QWidget *_content = nullptr;
    QWidget *_body = nullptr;
    VantrelScrollArea *_scroll = nullptr;
    VantrelIconButton *_close = nullptr;
};
