#pragma once

// VantrelIconButton: the square icon button of the HUD and of panel rows: 48 × 48 (or `size`),
// radius 16, the icon at 22 (or `iconSize`). Its label is the tooltip and the accessible name.
// Busy, a progress ring stands in for the icon.
// Selected, it is filled with the accent blue gradient under a light blue border and its icon is
// white; not selected it has no fill and a dark slate icon (grey-blue with the quiet tone).
// Hover and press lay the HUD's rounded tint over it, never a square box. Colours follow a
// change of selection over 160 ms (at once under reduced motion). Over a picture (the image
// viewer) it is a round dark face with a white icon, lighter under the pointer.
//
// With a caption (the rail's buttons) the caption stands 2 under the icon; `drawsSelection`
// false leaves the selected fill to someone else (the rail's sliding highlight) and only turns
// icon and caption white, the icon scaled by `selectedIconScale`.
//
//   auto *map = new VantrelIconButton({.icon = VantrelIcon::hub, .label = QStringLiteral("查看群岛"),
//                                      .key = QStringLiteral("open-island-map-transition-button")}, this);
//   connect(map, &QAbstractButton::clicked, this, [this] { openMap(); });

#include "design/widgets/vantrel_icons.h"

#include <QAbstractButton>
#include <QVariantAnimation>

class VantrelIconButton final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Tone { normal, quiet, overPicture };

    struct Options {
        VantrelIcon icon = VantrelIcon::more;
        QString label;
        QString key;
        QSize size{48, 48};
        int iconSize = 22;
        Tone tone = Tone::normal;
        QString caption;            // empty: no caption
        bool drawsSelection = true; // false: the selected fill is drawn by a highlight below
        double selectedIconScale = 1.0;
    };

    explicit VantrelIconButton(Options options, QWidget *parent = nullptr);

    void setSelected(bool selected);
    [[nodiscard]] bool isSelected() const { return _selected; }
    void setIconGlyph(VantrelIcon icon);
    [[nodiscard]] VantrelIcon iconGlyph() const { return _options.icon; }
    void setCaption(const QString &caption);
    [[nodiscard]] const QString &caption() const { return _options.caption; }
    void setLabel(const QString &label);
    // A face drawn by a child widget (an avatar) stands in for the glyph.
    void setGlyphHidden(bool hidden);
    // Busy, an 18 × 18 progress ring (stroke 2) turns in place of the glyph and the button is
    // disabled.
    void setBusy(bool busy);
    [[nodiscard]] bool isBusy() const { return _busy; }

    [[nodiscard]] QSize sizeHint() const override { return _options.size; }
    // The ink of icon and caption now (animating between slate and white).
    [[nodiscard]] QColor inkColor() const;
    // 0 not selected .. 1 selected, as drawn now.
    [[nodiscard]] double selectionProgress() const { return _progress; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Options _options;
    bool _selected = false;
    bool _hovered = false;
    bool _glyphHidden = false;
    double _progress = 0;
    bool _busy = false;
    QVariantAnimation _change;
    QVariantAnimation _spin;
};
