/*
 * Builds the head row of a card from a `BuildCardHeader`: an icon tile, a column with the title
 * and optional subtitle, and a close button. The widgets belong to the given owner, while the
 * returned layout has no parent until the caller adds it.
 */
#include "features/island_scene/presentation/build/build_card_header.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace T = VantrelControlTokens;

namespace {

class IconTile final : public QWidget {
public:
    IconTile(VantrelIcon icon, QWidget *parent) : QWidget(parent), _icon(icon) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(T::mistBlue));
        painter.drawRoundedRect(QRectF(rect()), T::tileRadius, T::tileRadius);
        // A margin of 9 on each side of the 22 pixel icon fills the fixed 40 pixel tile (9 + 22 +
        // 9), which centres it.
        VantrelIcons::paint(painter, _icon, QRectF(9, 9, 22, 22), QColor(T::slate));
    }

private:
    VantrelIcon _icon;
};

} // namespace

QHBoxLayout *buildCardHeaderRow(const BuildCardHeader &header, QWidget *owner)
{
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new IconTile(header.icon, owner), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *title = new ElidedLabel(header.title, owner);
    title->setObjectName(header.titleName);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setColor(QColor(T::slate));
    texts->addWidget(title);
    if (header.subtitle) {
        auto *line = new ElidedLabel(*header.subtitle, owner);
        line->setObjectName(header.subtitleName);
        line->setColor(QColor(T::mutedInk));
        texts->addWidget(line);
    }
    // Stretch 1 gives the text column the spare width, against 0 for the tile and the button, so
    // the close button stays at the far edge.
    row->addLayout(texts, 1);
    auto *close = new VantrelIconButton({.icon = VantrelIcon::close,
                                         .label = header.closeLabel,
                                         .key = header.closeKey,
                                         .size = {40, 40},
                                         .iconSize = 20,
                                         .tone = VantrelIconButton::Tone::quiet},
                                        owner);
    close->setToolTip(header.closeLabel);
    // The callback is copied into the lambda because `header` is only a reference and may be gone
    // by the time of a click. With `owner` as the context, the connection ends when the owner is
    // destroyed.
    QObject::connect(close, &QAbstractButton::clicked, owner, [onClose = header.onClose] {
        if (onClose)
            onClose();
    });
    row->addWidget(close, 0, Qt::AlignTop);
    return row;
}
