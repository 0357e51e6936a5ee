/*
 * Builds the heading of the sign-in page: a title, a tagline and, outside the developer entry, a
 * row of three items. The compact flag is passed from the header to the row and selects small
 * icons beside the labels instead of thumbnails above them, along with smaller type and centred
 * alignment. Both widgets lay themselves out once in their constructors, so another mode needs new
 * widgets.
 */
#include "design/auth/auth_brand.h"

#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kItemGap = 18;
constexpr int kDecodeWidth = 204;
constexpr int kCompactIcon = 14;
constexpr int kIconGap = 5;
constexpr int kLabelSize = 12;
constexpr int kWideTitle = 64;
constexpr int kCompactTitle = 32;
constexpr int kTitleWeight = 500;
constexpr int kTaglineGap = 20;
constexpr int kTaglineSize = 16;
constexpr int kDetailsGapCompact = 16;
constexpr int kDetailsGapWide = 28;

struct LifeItem {
    const char *thumbnail;
    const char *label;
    VantrelIcon icon;
};
// `thumbnail` serves as both object name and file stem: "voice_room_a" is loaded from
// "voice_room_a-256.png" under the thumbnail root. The labels are not ASCII and have to be read as
// UTF-8.
constexpr LifeItem kItems[] = {
    {"voice_room_a", "一起聊天", VantrelIcon::soundWave},
    {"radio_tower_a", "留下声泡", VantrelIcon::sensors},
    {"workshop_a", "共同布置", VantrelIcon::park},
};

QLabel *text(const QString &value, const VantrelTheme &theme, double size, int weight, QWidget *parent)
{
    auto *label = new QLabel(value, parent);
    label->setFont(theme.font({.size = size, .weight = weight, .letterSpacing = 0, .height = 1.3, .color = kVantrelInk}));
    // A QFont carries no colour, so the ink has to be set on the palette as well.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, argb(kVantrelInk));
    label->setPalette(palette);
    return label;
}

} // namespace

IslandLifeDetails::IslandLifeDetails(bool compact, QWidget *parent, const QString &thumbnailRoot) : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kItemGap);
    for (const LifeItem &item : kItems) {
        auto *cell = new QWidget(this);
        if (compact) {
            auto *line = new QHBoxLayout(cell);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(kIconGap);
            auto *icon = new QLabel(cell);
            icon->setPixmap(VantrelIcons::icon(item.icon, argb(kVantrelInk), kCompactIcon).pixmap(kCompactIcon, kCompactIcon));
            line->addWidget(icon);
            auto *label = text(QString::fromUtf8(item.label), *theme, kLabelSize, 400, cell);
            line->addWidget(label);
            // Labels are collected in both modes, thumbnails only in the wide one, so in compact
            // mode the thumbnail list gets no entries.
            _labels.append(label);
        } else {
            auto *column = new QVBoxLayout(cell);
            column->setContentsMargins(0, 0, 0, 0);
            auto *thumbnail = new QLabel(cell);
            thumbnail->setObjectName(QString::fromLatin1(item.thumbnail));
            thumbnail->setFixedSize(thumbnailSize, thumbnailSize);
            QImageReader reader(thumbnailRoot + QString::fromLatin1(item.thumbnail) + QStringLiteral("-256.png"));
            // An unreadable size skips the scaling, which also avoids dividing by a zero width.
            const QSize source = reader.size();
            if (source.isValid() && source.width() > 0) {
                // Multiplies before dividing because this is integer arithmetic: a 256 by 128
                // source gives 204 * 128 / 256 = 102, while 128 / 256 first would give 0.
                reader.setScaledSize(QSize(kDecodeWidth, kDecodeWidth * source.height() / source.width()));
            }
            QImage image = reader.read();
            // An image that cannot be read leaves the label blank, but its fixed size still holds
            // the place in the row.
            if (!image.isNull()) {
                QPixmap pixmap = QPixmap::fromImage(image);
                // Makes the 204 decoded pixels span thumbnailSize logical pixels, which leaves
                // spare detail for dense screens.
                pixmap.setDevicePixelRatio(double(kDecodeWidth) / thumbnailSize);
                thumbnail->setPixmap(pixmap);
            }
            column->addWidget(thumbnail);
            auto *label = text(QString::fromUtf8(item.label), *theme, kLabelSize, 400, cell);
            column->addWidget(label, 0, Qt::AlignHCenter);
            _thumbnails.append(thumbnail);
            _labels.append(label);
        }
        row->addWidget(cell);
    }
    // Takes up the spare width, so the items stay together at the start of the row.
    row->addStretch(1);
}

AuthBrandHeader::AuthBrandHeader(bool compact, bool developerEntry, QWidget *parent) : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent);
    setAccessibleName(QStringLiteral("header"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const Qt::Alignment align = compact ? Qt::AlignHCenter : Qt::AlignLeft;
    QString title = developerEntry ? QStringLiteral("开发入口")
                                   : (compact ? QStringLiteral("回到你们的岛。") : QStringLiteral("回到\n你们的岛。"));
    _title = text(title, *theme, compact ? kCompactTitle : kWideTitle, kTitleWeight, this);
    // Aligns the lines inside the label, which matters for the two-line wide title; the alignment
    // given to addWidget places the label itself in the column.
    _title->setAlignment(align);
    column->addWidget(_title, 0, align);
    column->addSpacing(kTaglineGap);
    auto *tagline = text(QStringLiteral("让相聚，留下回声。"), *theme, kTaglineSize, 400, this);
    column->addWidget(tagline, 0, align);
    if (!developerEntry) {
        column->addSpacing(compact ? kDetailsGapCompact : kDetailsGapWide);
        _details = new IslandLifeDetails(compact, this);
        column->addWidget(_details, 0, align);
    }
}
