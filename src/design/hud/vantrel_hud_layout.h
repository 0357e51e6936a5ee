#pragma once

// Small HUD layout pieces:
//   VantrelHudDivider          a 1 px line, ink at 0.13 inside a bar-style surface, else 0.12
//   VantrelHudControlSeparator 8 px wide, a vertical divider of 24 centred in it
//   VantrelHudTopLane          leading part (all remaining width, top left), 8 px, trailing part;
//                              a part replaced under the same key keeps the existing widget
//   VantrelHudViewportLayout   the HUD geometry of one viewport (vantrel_hud_viewport_layout.h)

#include "design/hud/vantrel_hud_viewport_layout.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <optional>

class VantrelHudDivider final : public QWidget {
    Q_OBJECT

public:
    explicit VantrelHudDivider(Qt::Orientation axis = Qt::Vertical, int length = 24, QWidget *parent = nullptr);
    [[nodiscard]] static QColor colorFor(const QWidget *context);
    // A horizontal rule as wide as its layout gives it (between sections of a panel).
    [[nodiscard]] static VantrelHudDivider *rule(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};

class VantrelHudControlSeparator final : public QWidget {
    Q_OBJECT

public:
    explicit VantrelHudControlSeparator(QWidget *parent = nullptr);
};

class VantrelHudTopLane final : public QWidget {
    Q_OBJECT

public:
    explicit VantrelHudTopLane(QWidget *parent = nullptr);

    // Take ownership of the part unless its key is the current one (then it is deleted).
    void setLeading(QWidget *part, const QString &key);
    void setTrailing(QWidget *part, const QString &key);
    [[nodiscard]] QWidget *leading() const { return _leading; }
    [[nodiscard]] QWidget *trailing() const { return _trailing; }

private:
    void place(QWidget *&slot, QString &slotKey, QWidget *part, const QString &key, int index);

    QWidget *_leading = nullptr;
    QWidget *_trailing = nullptr;
    QString _leadingKey;
    QString _trailingKey;
};

