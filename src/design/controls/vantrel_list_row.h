#pragma once

// VantrelListRow: one row of a panel's list: a leading part (an icon tile, or any widget such
// as an avatar), the title (semi-bold, one line, cut with an ellipsis), up to a few wrapping
// subtitle lines (muted) and a trailing part (buttons, a switch, a busy mark) or a chevron.
// `prominent` rows carry a light fill and a thin outline (the creation panel's first entries);
// plain rows only tint under the pointer. A clickable row is a button: press feedback, keyboard
// activation, `clicked()`; a disabled one shows its subtitle (the reason) and takes no press.
// A row whose trailing part is a VantrelSwitch toggles the switch when pressed.
//
//   auto *row = new VantrelListRow({.title = member.displayLabel(), .subtitles = {roleLine, activityLine},
//                                   .key = QStringLiteral("memberLine")}, this);
//   row->setLeading(avatar);
//   row->setTrailing(editButton);

#include "design/widgets/vantrel_icons.h"

#include <QStringList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QVBoxLayout;
class VantrelIconLabel;
class VantrelText;

class VantrelListRow final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        QString title;
        QStringList subtitles;
        QString key;
        std::optional<VantrelIcon> icon; // an icon tile as the leading part
        bool clickable = false;
        bool chevron = false;
        bool prominent = false;
        int subtitleLines = 2; // the most lines of each subtitle
    };

    explicit VantrelListRow(Options options, QWidget *parent = nullptr);

    // Takes ownership; replaces the icon tile or the previous part.
    void setLeading(QWidget *part);
    void setTrailing(QWidget *part);
    [[nodiscard]] QWidget *trailing() const { return _trailing; }
    void setTitle(const QString &title);
    void setSubtitles(const QStringList &subtitles);
    [[nodiscard]] QString title() const { return _options.title; }
    [[nodiscard]] QStringList subtitles() const { return _options.subtitles; }
    [[nodiscard]] bool isClickable() const { return _options.clickable; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void activate();
    void rebuildSubtitles();

    Options _options;
    QHBoxLayout *_row = nullptr;
    QVBoxLayout *_texts = nullptr;
    QWidget *_leading = nullptr;
    QWidget *_trailing = nullptr;
    VantrelIconLabel *_chevron = nullptr;
    VantrelText *_title = nullptr;
    QList<VantrelText *> _subtitleLines;
    bool _hovered = false;
    bool _pressed = false;
};

// A 36 × 36 rounded tile in the pale blue gradient with an accent icon (the panel heading's and
// the list rows' leading mark).
class VantrelIconTile final : public QWidget {
    Q_OBJECT

public:
    explicit VantrelIconTile(VantrelIcon icon, int size = 36, QWidget *parent = nullptr);
    void setIcon(VantrelIcon icon);
    [[nodiscard]] VantrelIcon icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VantrelIcon _icon;
};
