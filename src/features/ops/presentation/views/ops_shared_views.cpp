/*
 * Builds the widgets that the console panels are put together from, and the frame that switches a
 * panel between a message and its content. The free functions return a freshly built widget and
 * keep no state, so a change is shown by building a new widget rather than by editing an old one.
 * Content goes from a panel through OpsPanelFrame::showColumn to OpsScrollPanel::setColumn, which
 * swaps the column inside a scroll area that stays. OpsPanelFrame::showMessage takes the other
 * path: it hides that scroll area and puts a centred message into the same layout.
 */
#include "features/ops/presentation/views/ops_shared_views.h"

#include "design/shell/vant_panel.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/replace_later.h"
#include "design/widgets/wrapping_row_layout.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {

// QRgb reads 0xAARRGGBB, so the leading FF makes both colours opaque.
constexpr QRgb kOrange = 0xFFEF6C00;
constexpr QRgb kPageBackground = 0xFFF7FBFA; // the page shell's own
constexpr int kCenteredMaxWidth = 520;
constexpr int kCardWidth = 240;
constexpr int kLeadingSize = 22;

} // namespace

// The status is sorted by opsStatusTone, as in opsStatusColor, so the icon and the colour of one
// status agree. With no default label, a compiler that checks enum switches can point out a tone
// added later; `other` leaves the switch for the fallback below.
OpsIconName opsStatusIcon(const QString &status)
{
    switch (opsStatusTone(status)) {
    case OpsStatusTone::ok: return OpsIconName::checkCircle;
    case OpsStatusTone::warning: return OpsIconName::warning;
    case OpsStatusTone::error: return OpsIconName::error;
    case OpsStatusTone::other: break;
    }
    return OpsIconName::info;
}

// The warning colour is this file's constant and stays the same under any theme; the other tones
// follow the theme's colour scheme.
QColor opsStatusColor(const QString &status, const VantrelTheme &theme)
{
    switch (opsStatusTone(status)) {
    case OpsStatusTone::ok: return argb(theme.colorScheme.primary);
    case OpsStatusTone::warning: return argb(kOrange);
    case OpsStatusTone::error: return argb(theme.colorScheme.error);
    case OpsStatusTone::other: break;
    }
    return argb(theme.colorScheme.secondary);
}

QWidget *opsStatusBanner(const QString &message, bool isError, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    // A copy of the theme's style, so setting its colour leaves the shared theme as it is.
    VantrelTextStyle style = theme->textTheme.bodyMedium;
    style.color = isError ? theme->colorScheme.error : theme->colorScheme.primary;
    QLabel *label = opsText(message, style, parent);
    label->setObjectName(isError ? QStringLiteral("ops-status-banner-error") : QStringLiteral("ops-status-banner"));
    // The gap below belongs to the label itself, so it goes when the banner goes and callers add
    // no spacing of their own.
    label->setContentsMargins(0, 0, 0, 12);
    return label;
}

QWidget *opsCenteredMessage(const QString &title, const QString &message, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *outer = new QWidget(parent);
    outer->setObjectName(QStringLiteral("ops-centered-message"));
    auto *layout = new QVBoxLayout(outer);
    layout->setContentsMargins(0, 0, 0, 0);
    // Built without a parent, because the panel that receives it needs it as a constructor
    // argument and is created after it.
    auto *content = opsColumn(nullptr, 8);
    content->layout()->addWidget(opsText(title, theme->textTheme.titleLarge, content));
    QLabel *text = opsText(message, theme->textTheme.bodyMedium, content);
    text->setObjectName(QStringLiteral("ops-centered-message-text"));
    content->layout()->addWidget(text);
    auto *panel = new VantPanel(content, QMargins(24, 24, 24, 24), outer);
    panel->setMaximumWidth(kCenteredMaxWidth);
    // Spare height is split 1 to 2, which puts the panel above the middle: with 300 pixels to
    // spare, 100 go above it and 200 below.
    layout->addStretch(1);
    layout->addWidget(panel, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    return outer;
}

// Returns a widget in all three cases, so a caller can add the result to a layout without a null
// check. While a page is loading, onPress is not connected at all, and the button is disabled as
// well. An empty onPress gives a button that does nothing when pressed.
QWidget *opsLoadMoreButton(bool hasMore, bool isLoading, std::function<void()> onPress, QWidget *parent)
{
    if (!hasMore) {
        auto *none = new QWidget(parent);
        none->setObjectName(QStringLiteral("ops-load-more-none"));
        none->setFixedSize(0, 0);
        return none;
    }
    QPushButton *button = opsButton(isLoading ? QStringLiteral("加载中") : QStringLiteral("继续加载"),
                                    OpsButtonKind::outlined,
                                    isLoading ? std::nullopt : std::optional(OpsIconName::expandMore), parent);
    button->setObjectName(QStringLiteral("ops-load-more"));
    button->setEnabled(!isLoading);
    if (isLoading) {
        // The spinner stands in for the icon: an arc turning once a second.
        auto *spin = new QVariantAnimation(button);
        spin->setStartValue(0.0);
        spin->setEndValue(360.0);
        spin->setDuration(1000);
        spin->setLoopCount(-1);
        button->setIconSize(QSize(16, 16));
        QObject::connect(spin, &QVariantAnimation::valueChanged, button, [button](const QVariant &angle) {
            // 32 device pixels at a ratio of 2 make 16 logical ones, matching the icon size set
            // above. The drawing below uses logical units: the arc's box runs from 2 to 14, and
            // half of the 2 wide pen brings it to 1 and 15, inside the pixmap.
            QPixmap pixmap(32, 32);
            pixmap.setDevicePixelRatio(2);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(QColor(0x98, 0xA9, 0xB9), 2, Qt::SolidLine, Qt::RoundCap));
            // drawArc counts in sixteenths of a degree, counter-clockwise when positive, so the
            // minus sign makes the arc turn clockwise. At an angle of 90 the start is -1440, and
            // the span of 4320 covers 270 degrees, leaving a quarter open.
            painter.drawArc(QRectF(2, 2, 12, 12), int(-angle.toDouble() * 16), 270 * 16);
            // Painting has to be finished before the pixmap is handed to the icon.
            painter.end();
            button->setIcon(QIcon(pixmap));
        });
        spin->start();
    } else if (onPress) {
        QObject::connect(button, &QPushButton::clicked, button, [onPress = std::move(onPress)] { onPress(); });
    }
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    // Adding the button to this layout moves it from `parent` into the row, so the row returned
    // below owns it.
    layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

// The value is tested for presence, not for being non-zero: 0 is shown as "0", and the no-data
// text stands for a missing value.
QWidget *opsSummaryCard(const QString &label, std::optional<qint64> value, OpsIconName icon, bool highlight,
                        QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *card = new QWidget(parent);
    card->setObjectName(QStringLiteral("ops-summary-card"));
    card->setFixedWidth(kCardWidth);
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector by object name keeps the background and radius on the card; a rule without a
    // selector would reach the child labels too. The background falls back to the plain surface
    // colour when the theme has no low container colour.
    card->setStyleSheet(QStringLiteral("#ops-summary-card { background: %1; border-radius: 16px; }")
                            .arg(opsCssColor(theme->colorScheme.surfaceContainerLow.value_or(theme->colorScheme.surface))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    auto *header = new QHBoxLayout();
    header->setSpacing(8);
    auto *glyph = new QLabel(card);
    const QColor tone = highlight ? argb(theme->colorScheme.error) : argb(theme->colorScheme.primary);
    glyph->setPixmap(opsIcon(icon, tone, 20).pixmap(20, 20));
    header->addWidget(glyph);
    header->addWidget(opsText(label, theme->textTheme.labelLarge, card, 1), 1);
    layout->addLayout(header);
    VantrelTextStyle figure = theme->textTheme.headlineMedium;
    figure.weight = 700;
    if (highlight)
        figure.color = theme->colorScheme.error;
    QLabel *number = opsText(value ? QString::number(*value) : QStringLiteral("暂无数据"), figure, card, 1);
    number->setObjectName(QStringLiteral("ops-summary-value"));
    layout->addWidget(number);
    return card;
}

QWidget *opsMetricTile(const QString &label, const QString &value, std::optional<QRgb> valueColor, const QString &key,
                       QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *tile = new QWidget(parent);
    tile->setObjectName(key);
    tile->setAttribute(Qt::WA_StyledBackground);
    // `key` becomes part of a style sheet selector as well as the object name, so it should hold
    // just letters, digits, hyphens and underscores: a space or a dot would change what the
    // selector matches. The border takes the divider colour, else the outline variant, else the
    // outline.
    tile->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 8px; }")
                            .arg(key, opsCssColor(theme->dividerColor.value_or(
                                          theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline)))));
    auto *layout = new QVBoxLayout(tile);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(2);
    QLabel *name = opsText(label, theme->textTheme.labelSmall, tile, 1);
    name->setObjectName(QStringLiteral("ops-metric-label"));
    layout->addWidget(name);
    VantrelTextStyle figure = theme->textTheme.titleLarge;
    if (valueColor)
        figure.color = *valueColor;
    QLabel *number = opsText(value, figure, tile);
    number->setObjectName(QStringLiteral("ops-metric-value"));
    layout->addWidget(number);
    return tile;
}

// The layout is a QVBoxLayout, and callers static_cast column->layout() to that type, so another
// layout class here would break them.
QWidget *opsColumn(QWidget *parent, int spacing)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return column;
}

// The row becomes the parent of the children, which must not be null, and lays them out in list
// order.
QWidget *opsWrapRow(const QList<QWidget *> &children, int gap, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new WrappingRowLayout(gap);
    row->setLayout(layout);
    for (QWidget *child : children) {
        child->setParent(row);
        layout->addWidget(child);
    }
    return row;
}

namespace {

// A list row pressed as a whole, lit while the pointer is over it or it has the focus.
class PressableListItem final : public QAbstractButton {
public:
    explicit PressableListItem(QWidget *parent) : QAbstractButton(parent)
    {
        // Makes Qt repaint the widget when the pointer enters or leaves; paintEvent depends on
        // that to show and clear the highlight.
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Paints just the highlight, and nothing at rest, so the page shows through. The labels are
    // child widgets and are drawn on top of it. A press raises the alpha from 16 to 30 out of 255.
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !hasFocus() && !isDown())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2C, 0x72, 0xB1, isDown() ? 30 : 16));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

} // namespace

// Builds a pressable or a plain row, depending on whether spec.onPress is set, and fills both
// through the same layout code. The trailing widget changes parent to the row and is deleted with
// it.
QWidget *opsListItem(OpsListItemSpec spec, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *item = nullptr;
    if (spec.onPress) {
        auto *button = new PressableListItem(parent);
        // The button has no text of its own, as the title is a child label, so assistive tools get
        // the name from here.
        button->setAccessibleName(spec.title);
        // The callback is copied, not moved, because spec.onPress is tested again below for the
        // margins and the chevron.
        QObject::connect(button, &QAbstractButton::clicked, button, spec.onPress);
        item = button;
    } else {
        item = new QWidget(parent);
    }
    item->setObjectName(spec.key);
    item->setProperty("opsListItem", true);
    auto *layout = new QHBoxLayout(item);
    // A pressable row keeps 8 pixels at each side so that the highlight extends past its content;
    // a plain row lines up with the column's edge.
    layout->setContentsMargins(spec.onPress ? 8 : 0, 8, spec.onPress ? 8 : 0, 8);
    layout->setSpacing(16);
    if (spec.leading) {
        auto *glyph = new QLabel(item);
        glyph->setPixmap(opsIcon(*spec.leading, spec.leadingColor, kLeadingSize).pixmap(kLeadingSize, kLeadingSize));
        glyph->setFixedSize(kLeadingSize, kLeadingSize);
        layout->addWidget(glyph, 0, Qt::AlignTop);
    }
    auto *text = new QVBoxLayout();
    text->setSpacing(2);
    QLabel *title = opsText(spec.title, theme->textTheme.titleSmall, item, 1);
    title->setObjectName(QStringLiteral("ops-list-item-title"));
    text->addWidget(title);
    VantrelTextStyle subtitleStyle = theme->textTheme.bodySmall;
    subtitleStyle.color = kVantrelMutedInk;
    for (const QString &line : spec.subtitle) {
        QLabel *label = opsText(line, subtitleStyle, item, 1);
        label->setObjectName(QStringLiteral("ops-list-item-subtitle"));
        text->addWidget(label);
    }
    layout->addLayout(text, 1);
    if (spec.trailing) {
        spec.trailing->setParent(item);
        layout->addWidget(spec.trailing, 0, Qt::AlignVCenter);
    }
    if (spec.onPress) {
        auto *chevron = new QLabel(item);
        chevron->setPixmap(opsIcon(OpsIconName::chevronRight, QColor::fromRgba(kVantrelInk), 22).pixmap(22, 22));
        chevron->setFixedSize(22, 22);
        layout->addWidget(chevron, 0, Qt::AlignVCenter);
        // findChildren looks at all depths, so this runs once the trailing widget and the chevron
        // are in place, and covers labels inside the trailing widget too. Buttons there are not
        // labels and still take their own presses.
        for (QLabel *label : item->findChildren<QLabel *>()) {
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
    return item;
}

// Nests the inner page, the VantPanel and the holder inside the viewport. These stay for the life
// of the scroll panel; setColumn changes what the holder contains.
OpsScrollPanel::OpsScrollPanel(const QString &key, QWidget *parent) : QScrollArea(parent)
{
    setObjectName(key);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Opaque in the page's colour: the panel's shadow leaves parts of its box unpainted, and a
    // see-through viewport would show whatever was drawn there before.
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, argb(kPageBackground));
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    auto *inner = new QWidget(this);
    inner->setPalette(palette);
    auto *innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(8, 4, 8, 24);
    // Never squeezed below what the content needs: a long column scrolls rather than overlaps.
    innerLayout->setSizeConstraint(QLayout::SetMinimumSize);
    auto *holder = new QWidget();
    _holder = new QVBoxLayout(holder);
    _holder->setContentsMargins(0, 0, 0, 0);
    innerLayout->addWidget(new VantPanel(holder, QMargins(20, 20, 20, 20), inner));
    // Takes up the spare height, so a short panel keeps its own height at the top of the page.
    innerLayout->addStretch(1);
    // Comes last because QScrollArea expects the widget's layout to be in place before setWidget;
    // the scroll area then owns the widget.
    setWidget(inner);
}

// Reads the scroll position before the swap, since a change in content height can move it, and
// sets it again afterwards. The bar limits the value to its current range: 400 becomes 250 if the
// range ends there. _column is null on the first call, so replaceLater also puts the first column
// in.
void OpsScrollPanel::setColumn(QWidget *column)
{
    const int scrolled = verticalScrollBar()->value();
    column->setParent(_holder->parentWidget());
    replaceLater(_holder, _column, column);
    verticalScrollBar()->setValue(scrolled);
}

bool opsSameFailure(const std::optional<ApiFailure> &a, const std::optional<ApiFailure> &b)
{
    // Two absent failures count as the same, and an absent one differs from a present one; past
    // this point both can be dereferenced.
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->kind() == b->kind() && a->code() == b->code() && a->message() == b->message() && a->status() == b->status();
}

// The failure banner does not replace the list: items already loaded stay visible below it, and
// with no items both the banner and the empty text appear. The items must not be null and become
// children of the column.
QWidget *opsListColumn(const QString &title, const std::optional<ApiFailure> &failure, const QString &emptyText,
                       const QList<QWidget *> &items, QWidget *loadMore, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *column = opsColumn(parent, 4);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    QLabel *heading = opsText(title, theme->textTheme.titleLarge, column, 1);
    heading->setObjectName(QStringLiteral("ops-panel-title"));
    layout->addWidget(heading);
    layout->addSpacing(8);
    if (failure)
        layout->addWidget(opsStatusBanner(failure->message(), true, column));
    if (items.isEmpty()) {
        QLabel *empty = opsText(emptyText, theme->textTheme.bodyMedium, column);
        empty->setObjectName(QStringLiteral("ops-list-empty"));
        layout->addWidget(empty);
    }
    for (QWidget *item : items) {
        item->setParent(column);
        layout->addWidget(item);
    }
    if (loadMore) {
        loadMore->setParent(column);
        layout->addWidget(loadMore);
    }
    return column;
}

// The scroll panel's name is derived from the key: "ops-system-admins-panel" gives
// "ops-system-admins-panel-scroll".
OpsPanelFrame::OpsPanelFrame(const QString &key, QWidget *parent)
    : QWidget(parent), _layout(new QVBoxLayout(this)), _scroll(new OpsScrollPanel(key + QStringLiteral("-scroll"), this))
{
    setObjectName(key);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(_scroll);
}

// Hides the scroll panel instead of deleting it, so its column is still there when showColumn is
// called next. A message already on display is replaced in its place in the layout; the first one
// is appended.
void OpsPanelFrame::showMessage(const QString &title, const QString &message)
{
    _scroll->hide();
    QWidget *next = opsCenteredMessage(title, message, this);
    if (_message) {
        replaceLater(_layout, _message, next);
    } else {
        _layout->addWidget(next);
        _message = next;
    }
}

void OpsPanelFrame::showMissing(const QString &title, const std::optional<ApiFailure> &failure,
                                const QString &fallback)
{
    showMessage(title, failure ? failure->message() : fallback);
}

void OpsPanelFrame::showColumn(QWidget *column)
{
    if (_message) {
        // deleteLater waits for the event loop, so the message is hidden now to keep it from
        // sharing the frame with the column until then. The pointer is cleared at once because the
        // QPointer would stay set until the deletion, and a showMessage call before that would
        // take the dying widget for the current one.
        _message->hide();
        _message->deleteLater();
        _message = nullptr;
    }
    _scroll->show();
    _scroll->setColumn(column);
}
