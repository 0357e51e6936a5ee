#pragma once

// VantrelSecondaryMenuButton: an icon button (with press feedback 0.98 / 1.025) that opens a
// menu of VantrelSecondaryMenuItem rows 4 px under itself: a rounded (24) pale card 228 to
// 260 px wide, opening and closing with the HUD menu animation style. The menu starts at the
// button's left edge, or ends at its right edge when it would pass the right side of its window,
// and always stays inside the window and the screen (above the button when there is no room
// below). A disabled button neither opens nor gives feedback. Values are QVariants chosen by the
// caller; a disabled row is drawn muted and cannot be chosen; a divider row is a 16 px rule.
//
//   auto *more = new VantrelSecondaryMenuButton({.tooltip = "更多岛屿功能", .icon = VantrelIcon::more,
//       .items = [] { return QList<VantrelSecondaryMenuItem>{{VantrelIcon::help, "帮助", false, "help"}}; },
//       .onSelected = [](const QVariant &value) { … }});

#include "design/widgets/vantrel_icons.h"

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class VantrelIconButton;
class VantrelPressFeedback;
struct VantrelTheme;

struct VantrelSecondaryMenuItem final {
    VantrelIcon icon = VantrelIcon::more;
    QString label;
    bool destructive = false;
    QVariant value;
    bool enabled = true;
    QString key;          // the row's object name
    bool divider = false; // a 16 px rule instead of an entry
    // A row that shows this widget (made when the menu opens) instead of icon and label, at
    // least 48 high; it is never chosen (a legend in the menu).
    std::function<QWidget *()> content;

    [[nodiscard]] static VantrelSecondaryMenuItem separator()
    {
        VantrelSecondaryMenuItem item;
        item.divider = true;
        item.enabled = false;
        return item;
    }
};

// One 48 px menu row: a 32 × 32 icon tile, 8 px, the label on one line.
class VantrelSecondaryMenuRow final : public QWidget {
    Q_OBJECT

public:
    explicit VantrelSecondaryMenuRow(VantrelSecondaryMenuItem item, QWidget *parent = nullptr);

    [[nodiscard]] const VantrelSecondaryMenuItem &item() const { return _item; }
    // The tile fill of a destructive row: the error container (the error colour when the scheme
    // has none) at 0.62.
    [[nodiscard]] static QColor destructiveTileColor(const VantrelTheme &theme);

signals:
    void activated(const QVariant &value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    VantrelSecondaryMenuItem _item;
};

class VantrelSecondaryMenuButton final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString tooltip;
        VantrelIcon icon = VantrelIcon::more;
        std::function<QList<VantrelSecondaryMenuItem>()> items;
        std::function<void(const QVariant &)> onSelected;
        bool enabled = true;
        QString key;               // the button's object name
        QSize size{48, 48};
        QString caption;           // under the icon (the rail's "更多"); empty: none
        bool drawsSelection = true; // false: a highlight below marks it as selected
        // A menu as wide as its rows need, at most min(this, screen width − 32) and never below 0,
        // in place of the 228 to 260 of the HUD's menus.
        std::optional<int> menuWidthLimit;
    };

    static constexpr int minMenuWidth = 228;
    static constexpr int maxMenuWidth = 260;
    static constexpr QPoint menuOffset{0, 4};

    // The width range of the open menu on a screen `screenWidth` wide.
    [[nodiscard]] static std::pair<int, int> menuWidthRange(const std::optional<int> &limit, int screenWidth);
    // Where an open menu may lie: the part of the screen's available area that the window
    // covers (global coordinates); the screen alone when the window lies off it.
    [[nodiscard]] static QRect menuBounds(const QRect &screen, const QRect &window);

    explicit VantrelSecondaryMenuButton(Options options, QWidget *parent = nullptr);

    void setMenuEnabled(bool enabled);
    void openMenu();
    // Where a menu of `menuSize` opens for a button at `button` (global), inside `bounds`.
    [[nodiscard]] static QPoint menuPosition(const QRect &button, QSize menuSize, const QRect &bounds);
    // Replaces the button's face: any widget painted in place of the icon (an avatar).
    void setFace(QWidget *face);
    // Marks the button as standing for the open panel (white icon, blue fill unless a highlight
    // draws it).
    void setSelected(bool selected);
    void setCaption(const QString &caption);
    void setButtonSize(QSize size);
    // The open menu, null when closed.
    [[nodiscard]] QWidget *menu() const { return _menu; }
    [[nodiscard]] QAbstractButton *button() const;
    [[nodiscard]] VantrelIconButton *iconButton() const { return _button; }
    [[nodiscard]] VantrelPressFeedback *feedback() const { return _feedback; }

private:
    void closeMenu(const std::optional<QVariant> &selection);

    Options _options;
    VantrelIconButton *_button;
    VantrelPressFeedback *_feedback;
    QPointer<QWidget> _menu;
};
