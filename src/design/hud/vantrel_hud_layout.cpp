/*
 * Provides the lines, the separator and the two-part lane that HUD pieces are laid out with. A
 * divider stores no colour: it looks up the style of the nearest surface at each paint, so a
 * repaint is enough after a style change. Both parts of the lane go through place(), which
 * compares keys to decide whether the shown part stays.
 */
#include "design/hud/vantrel_hud_layout.h"

#include "design/hud/vantrel_hud_surface.h"
#include "design/theme/vantrel_colors.h"

#include <QHBoxLayout>
#include <QPainter>

namespace {

constexpr double kBarOpacity = 0.13;
constexpr double kSheetOpacity = 0.12;
constexpr int kSeparatorWidth = 8;
constexpr int kDividerLength = 24;
constexpr int kLaneGap = 8;

} // namespace

VantrelHudDivider::VantrelHudDivider(Qt::Orientation axis, int length, QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (axis == Qt::Vertical) {
        setFixedSize(1, length);
    } else {
        setFixedSize(length, 1);
    }
}

VantrelHudDivider *VantrelHudDivider::rule(QWidget *parent)
{
    // The length of 1 is a placeholder: the constructor fixes the size at 1 by 1, then the width
    // is freed while the height stays fixed.
    auto *line = new VantrelHudDivider(Qt::Horizontal, 1, parent);
    line->setMinimumWidth(0);
    line->setMaximumWidth(QWIDGETSIZE_MAX);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QColor VantrelHudDivider::colorFor(const QWidget *context)
{
    const auto style = VantrelHudSurfaceStyleScope::maybeOf(context);
    return argb(withOpacity(kVantrelInk, style && isBarStyle(*style) ? kBarOpacity : kSheetOpacity));
}

void VantrelHudDivider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), colorFor(this));
}

VantrelHudControlSeparator::VantrelHudControlSeparator(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(kSeparatorWidth);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new VantrelHudDivider(Qt::Vertical, kDividerLength), 0, Qt::AlignCenter);
}

VantrelHudTopLane::VantrelHudTopLane(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kLaneGap);
    layout->setAlignment(Qt::AlignTop);
}

// A null part empties the slot but still stores its key. The key counts only while the slot is
// filled, so a later part with that key is inserted.
void VantrelHudTopLane::place(QWidget *&slot, QString &slotKey, QWidget *part, const QString &key, int index)
{
    if (slot != nullptr && slotKey == key) {
        delete part;
        return;
    }
    auto *layout = static_cast<QHBoxLayout *>(this->layout());
    delete slot;
    slot = part;
    slotKey = key;
    if (part == nullptr) {
        return;
    }
    const bool isLeading = index == 0;
    // The leading part goes in at 0 even when the trailing one came first, and its stretch of 1
    // against 0 gives it the spare width.
    layout->insertWidget(isLeading ? 0 : layout->count(), part, isLeading ? 1 : 0,
                         isLeading ? Qt::AlignTop | Qt::AlignLeft : Qt::AlignTop);
}

void VantrelHudTopLane::setLeading(QWidget *part, const QString &key)
{
    place(_leading, _leadingKey, part, key, 0);
}

void VantrelHudTopLane::setTrailing(QWidget *part, const QString &key)
{
    place(_trailing, _trailingKey, part, key, 1);
}
