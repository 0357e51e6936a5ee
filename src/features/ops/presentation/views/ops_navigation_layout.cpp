/*
 * Keeps one selected position in step across a stack of pages, a side list, a dropdown and a
 * header. A press in the list and a pick in the dropdown both end in select(), which stores the
 * position and calls syncNavigation(); that makes the page if it is new, raises it, then updates
 * header, dropdown and list. The signal goes out last, so a listener finds the new page already in
 * front. Width decides separately which of list and dropdown is visible, and the hidden one is
 * kept current too.
 */
#include "features/ops/presentation/views/ops_navigation_layout.h"

#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kGap = 22;
constexpr int kItemHeight = 40;
constexpr int kItemRadius = 12;
constexpr int kIconSize = 20;

// One dense entry of the side list: the icon and the label, filled when selected.
class NavigationItem final : public QWidget {
public:
    NavigationItem(const OpsNavigationEntry &entry, bool selected, std::function<void()> onPress, QWidget *parent)
        : QWidget(parent), _entry(entry), _selected(selected), _onPress(std::move(onPress))
    {
        setObjectName(QStringLiteral("ops-nav-item-%1").arg(entry.index));
        setAccessibleName(entry.label);
        setFixedHeight(kItemHeight);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the item when the mouse enters or leaves; without it the underMouse()
        // tint in paintEvent would go stale until some other repaint.
        setAttribute(Qt::WA_Hover);
    }

    [[nodiscard]] bool isSelected() const { return _selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto theme = VantrelTheme::of(this);
        const VantrelColorScheme &scheme = theme->colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ink = argb(kVantrelInk);
        if (_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(argb(scheme.primaryContainer.value_or(scheme.primary)));
            painter.drawRoundedRect(rect(), kItemRadius, kItemRadius);
            ink = argb(scheme.onPrimaryContainer.value_or(scheme.onPrimary));
        } else if (underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(argb(withOpacity(scheme.primary, 0.08)));
            painter.drawRoundedRect(rect(), kItemRadius, kItemRadius);
        }
        paintOpsIcon(painter, _entry.icon, QRectF(12, (height() - kIconSize) / 2.0, kIconSize, kIconSize), ink);
        painter.setPen(ink);
        painter.setFont(theme->font(theme->textTheme.labelLarge));
        // Text starts at 12 + 20 + 12 = 44, past the icon, and stops 8 short of the right edge: an
        // item 200 wide leaves 148 for the label before it is elided.
        const QRect text = rect().adjusted(12 + kIconSize + 12, 0, -8, 0);
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(_entry.label, Qt::ElideRight, text.width()));
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release, so dragging off the item before letting go cancels the press. The
        // callback is tested because calling an empty std::function throws.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onPress)
            _onPress();
    }

private:
    OpsNavigationEntry _entry;
    bool _selected;
    std::function<void()> _onPress;
};

} // namespace

OpsNavigationLayout::OpsNavigationLayout(QHash<int, Content> contents, const QList<OpsNavigationEntry> &entries,
                                         QWidget *parent)
    : QWidget(parent), _contents(std::move(contents))
{
    setObjectName(QStringLiteral("ops-navigation-layout"));
    for (const OpsNavigationEntry &entry : entries) {
        if (_contents.contains(entry.index))
            _entries.append(entry);
    }
    // _selected starts at 0. If the contents hold just 3 and 5 and the entry for 5 comes first, 5
    // is taken; with no entry kept and no content at 0, it stays 0 and no page is made.
    if (!_entries.isEmpty() && !_contents.contains(_selected))
        _selected = _entries.first().index;

    const auto theme = VantrelTheme::of(parent);
    const QRgb lowSurface = theme->colorScheme.surfaceContainerLow.value_or(theme->colorScheme.surface);

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(kGap);

    _sideList = new QWidget(this);
    _sideList->setObjectName(QStringLiteral("ops-nav-side-list"));
    _sideList->setFixedWidth(sideListWidth);
    _sideList->setAttribute(Qt::WA_StyledBackground);
    _sideList->setStyleSheet(
        QStringLiteral("#ops-nav-side-list { background: %1; border-radius: 16px; }").arg(opsCssColor(lowSurface)));
    _sideItems = new QVBoxLayout(_sideList);
    _sideItems->setContentsMargins(8, 12, 8, 12);
    _sideItems->setSpacing(2);
    root->addWidget(_sideList, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout();
    column->setSpacing(12);
    _dropdown = opsChoice(this);
    _dropdown->setObjectName(QStringLiteral("ops-nav-dropdown"));
    for (const OpsNavigationEntry &entry : _entries) {
        _dropdown->addItem(entry.group + QStringLiteral(" · ") + entry.label, entry.index);
    }
    // The position is read from the item data, since a row number is not a position. activated
    // fires for a user's pick and not for setCurrentIndex(), so the row set in syncNavigation()
    // does not lead back into select().
    connect(_dropdown, &QComboBox::activated, this, [this](int row) { select(_dropdown->itemData(row).toInt()); });
    column->addWidget(_dropdown);

    auto *header = new QHBoxLayout();
    header->setSpacing(8);
    _headerIcon = new QLabel(this);
    _headerIcon->setFixedSize(24, 24);
    header->addWidget(_headerIcon);
    _headerText = opsText(QString(), theme->textTheme.titleMedium, this, 1);
    _headerText->setObjectName(QStringLiteral("ops-nav-header"));
    header->addWidget(_headerText, 1);
    column->addLayout(header);

    _stack = new QStackedWidget(this);
    column->addWidget(_stack, 1);
    root->addLayout(column, 1);

    // These use the widgets made above, so they come last. The first page is made here without
    // selectionChanged; an owner reads the starting position from selected().
    syncNavigation();
    applyWidth();
}

void OpsNavigationLayout::select(int position)
{
    if (!_contents.contains(position))
        return;
    const bool changed = position != _selected;
    _selected = position;
    syncNavigation();
    if (changed)
        emit selectionChanged(position);
}

void OpsNavigationLayout::syncNavigation()
{
    if (!_made.contains(_selected) && _contents.contains(_selected)) {
        // The maker runs on the first visit, with the stack as parent; later visits raise the same
        // widget from _made with its state intact.
        QWidget *made = _contents.value(_selected)(_stack);
        _made.insert(_selected, made);
        _stack->addWidget(made);
    }
    if (QWidget *current = _made.value(_selected))
        _stack->setCurrentWidget(current);

    for (const OpsNavigationEntry &entry : _entries) {
        if (entry.index == _selected) {
            const auto theme = VantrelTheme::of(this);
            _headerIcon->setPixmap(opsIcon(entry.icon, argb(theme->colorScheme.primary), 24).pixmap(24, 24));
            _headerText->setText(entry.group + QStringLiteral(" / ") + entry.label);
            break;
        }
    }
    const int row = _dropdown->findData(_selected);
    if (row >= 0 && row != _dropdown->currentIndex())
        _dropdown->setCurrentIndex(row);
    rebuildSideList();
}

void OpsNavigationLayout::rebuildSideList()
{
    // takeAt() hands the layout item to the caller, and deleting that item does not delete its
    // widget, so the two are disposed of separately.
    while (QLayoutItem *item = _sideItems->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Until the event loop deletes them, old widgets remain children of the list; hiding
            // them keeps them from showing among the new ones.
            widget->hide();
            widget->deleteLater(); // the pressed item may be the sender
        }
        delete item;
    }
    const auto theme = VantrelTheme::of(this);
    QString group;
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        const OpsNavigationEntry &entry = _entries.at(i);
        // A caption starts wherever the group differs from the entry before, so groups A, A, B, A
        // give captions A, B, A. The i == 0 test captions the first entry even if its group name
        // is empty and equals the initial value of group.
        if (i == 0 || entry.group != group) {
            QLabel *caption = opsText(entry.group, theme->textTheme.labelSmall, _sideList, 1);
            caption->setObjectName(QStringLiteral("ops-nav-group"));
            caption->setContentsMargins(12, i == 0 ? 0 : 10, 8, 4);
            _sideItems->addWidget(caption);
            group = entry.group;
        }
        const int index = entry.index;
        _sideItems->addWidget(new NavigationItem(entry, index == _selected, [this, index] { select(index); }, _sideList));
    }
}

void OpsNavigationLayout::applyWidth()
{
    // The limit itself counts as wide: 1000 shows the list, 999 the dropdown.
    const bool wide = width() >= sideListMinimumWidth;
    _sideList->setVisible(wide);
    _dropdown->setVisible(!wide);
}

void OpsNavigationLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyWidth();
}
