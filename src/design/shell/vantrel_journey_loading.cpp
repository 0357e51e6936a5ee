/*
 * Builds a centred, scrollable card and fills it from a Content value. The constructor creates the
 * widgets first and calls apply last, because apply writes to the labels, the tile and the card;
 * later calls to apply change those same widgets in place. Fonts and colours come from the
 * parent's theme at construction. Showing the widget picks the progress mode, and resizing it
 * decides whether a vertical scroll bar may appear.
 */
#include "design/shell/vantrel_journey_loading.h"

#include "design/motion/vantrel_motion.h"
#include "design/shell/vant_panel.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_progress_line.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

constexpr int kOuterPadding = 24;
constexpr int kCardMaxWidth = 460;
constexpr int kCardPadding = 24;
constexpr int kTilePadding = 8;
constexpr int kJourneyIconSize = 28;
constexpr int kBarHeight = 6;
constexpr double kReducedValue = 0.62;
const QString kHint = QStringLiteral("完成后会自动继续，无需重复操作。");

// A filled disc with an icon painted in it. The fields are read at paint time, so whoever changes
// one must call update() for it to show.
class IconTile final : public QWidget {
public:
    IconTile(VantrelIcon icon, QColor fill, QColor glyph, QWidget *parent)
        : QWidget(parent), icon(icon), fill(fill), glyph(glyph)
    {
        // 28 + 2 * 8 gives a 44 px square: the ellipse drawn in rect() is a circle, and the icon
        // keeps 8 px of room on each side.
        setFixedSize(kJourneyIconSize + 2 * kTilePadding, kJourneyIconSize + 2 * kTilePadding);
    }
    VantrelIcon icon;
    QColor fill;
    QColor glyph;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        VantrelIcons::paint(painter, icon, QRectF(kTilePadding, kTilePadding, kJourneyIconSize, kJourneyIconSize), glyph);
    }
};

QLabel *textLabel(const VantrelTheme &theme, const VantrelTextStyle &style, QRgb color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Wrapping makes a label's height depend on its width, which is why resizeEvent asks the
    // layout for a height at a given width.
    label->setWordWrap(true);
    label->setFont(theme.font(style));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, argb(color));
    label->setPalette(palette);
    return label;
}

} // namespace

VantrelJourneyLoading::VantrelJourneyLoading(Content content, QWidget *parent) : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent);
    // This is a reference into the object behind theme, so theme has to stay in scope for as long
    // as scheme is used.
    const VantrelColorScheme &scheme = theme->colorScheme;

    auto *scroll = _scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, so the labels wrap to it instead of staying at
    // the width of the size hint.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the card narrows instead
    scroll->setAttribute(Qt::WA_TranslucentBackground);
    scroll->viewport()->setAutoFillBackground(false);
    auto *area = new QWidget;
    area->setAutoFillBackground(false);
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(kOuterPadding, kOuterPadding, kOuterPadding, kOuterPadding);

    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    // The container colours are optional; a scheme without them gets the primary and onPrimary
    // pair instead.
    _iconTile = new IconTile(content.icon, argb(scheme.primaryContainer.value_or(scheme.primary)),
                             argb(scheme.onPrimaryContainer.value_or(scheme.onPrimary)), column);
    columnLayout->addWidget(_iconTile, 0, Qt::AlignLeft);
    columnLayout->addSpacing(16);
    _title = textLabel(*theme, theme->textTheme.headlineSmall, theme->textTheme.headlineSmall.color, column);
    columnLayout->addWidget(_title);
    columnLayout->addSpacing(8);
    _message = textLabel(*theme, theme->textTheme.bodyMedium, theme->textTheme.bodyMedium.color, column);
    columnLayout->addWidget(_message);
    columnLayout->addSpacing(24);
    _progress = new VantrelProgressLine(
        {.bar = argb(scheme.primary),
         .track = argb(scheme.primaryContainer.value_or(scheme.surface)),
         .roundedEnds = true,
         .sweepDelayMs = VantrelProgressLine::quickWaitMs},
        column);
    _progress->setObjectName(QStringLiteral("vantrel-journey-progress"));
    _progress->setFixedHeight(kBarHeight);
    columnLayout->addWidget(_progress);
    columnLayout->addSpacing(8);
    _hint = textLabel(*theme, theme->textTheme.bodySmall, scheme.onSurfaceVariant.value_or(scheme.onSurface), column);
    _hint->setText(kHint);
    columnLayout->addWidget(_hint);

    _card = new VantPanel(column, QMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding));
    _card->setMaximumWidth(kCardMaxWidth);
    // Maximum keeps the card no taller than its size hint, so spare height goes to the stretches
    // above and below it.
    _card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    areaLayout->addStretch(1);
    // Centred and as wide as allowed: the stretches take only what the card's maximum leaves.
    auto *row = new QHBoxLayout;
    // The factors 1 : 1000 : 1 give the card nearly all the width until its maximum stops it. An
    // 800 px page leaves 752 px inside the padding: the card takes 460 and each side about 146. A
    // 300 px page leaves 252 px, practically all of it for the card.
    row->addStretch(1);
    row->addWidget(_card, 1000);
    row->addStretch(1);
    areaLayout->addLayout(row);
    areaLayout->addStretch(1);
    scroll->setWidget(area);
    area->setAutoFillBackground(false); // setWidget turned it on; the backdrop shows through

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    apply(content);
}

void VantrelJourneyLoading::apply(const Content &content)
{
    _content = content;
    _title->setText(content.title);
    _message->setText(content.message);
    // The member is a plain QWidget pointer because IconTile is local to this source file; the
    // cast holds as long as the constructor puts nothing but an IconTile there.
    static_cast<IconTile *>(_iconTile)->icon = content.icon;
    _iconTile->update();
    _card->setAccessibleName(content.title + QStringLiteral("。") + content.message);
    // The name is set in either case, but the change is announced only while the widget is
    // visible, so the call from the constructor announces nothing.
    if (isVisible()) {
        QAccessibleEvent event(_card, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void VantrelJourneyLoading::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The scroll area keeps its bar once shown for the first tiny layout; decide it here from
    // the content's height at this width.
    QWidget *area = _scroll->widget();
    // The widget's own width and height stand for the viewport's, since the outer layout has no
    // margins and the scroll area no frame. If the content needs 520 px at this width, a height of
    // 480 allows the bar and a height of 600 turns it off.
    const int needed = area->hasHeightForWidth() ? area->heightForWidth(width()) : area->sizeHint().height();
    _scroll->setVerticalScrollBarPolicy(needed > height() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void VantrelJourneyLoading::showEvent(QShowEvent *event)
{
    // Checked at each show, so a changed animation setting takes hold the next time the widget is
    // shown.
    if (VantrelMotion::isReduced(this)) {
        _progress->setValue(kReducedValue);
    } else {
        _progress->setIndeterminate();
    }
    QWidget::showEvent(event);
}

// The page must not have a layout yet, as Qt does not replace an existing one. It is also the
// parent whose theme the card uses.
VantrelJourneyLoading *fillWithJourneyLoading(QWidget *page, VantrelJourneyLoading::Content content)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *loading = new VantrelJourneyLoading(std::move(content), page);
    layout->addWidget(loading);
    return loading;
}
