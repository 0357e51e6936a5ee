/*
 * Turns authoring state into rows of widgets: one class draws the operation status as lines and
 * buttons, the other the remaining quota behind a toggle. Both work by replacement: show()
 * compares the new data with what it last drew, returns if nothing differs, and otherwise discards
 * the old child widgets and builds new ones. Old widgets are hidden at once and deleted later from
 * the event loop. Presses on status buttons leave through the triggered signal, so nothing here
 * calls a controller. The quota toggle is handled inside its class, from lines kept by the last
 * show().
 */
#include "features/island_scene/authoring/presentation/authoring_operation_status.h"

#include "design/controls/vantrel_button.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/widgets/vantrel_text.h"
#include "design/widgets/wrapping_row_layout.h"
#include "features/island_scene/authoring/presentation/authoring_panel_text.h"

#include <QVBoxLayout>

namespace {

namespace T = VantrelControlTokens;

constexpr int kButtonGap = 4;
constexpr int kLineGap = 6;
constexpr int kQuotaGap = 12;

// The key depends on the action alone, so two blocks that offer the same action give their buttons
// the same key. With no default branch, compilers that check enum switches can report an action
// added without a key.
QString actionKey(AuthoringStatusAction action)
{
    switch (action) {
    case AuthoringStatusAction::recover:
        return QStringLiteral("authoring-status-recover");
    case AuthoringStatusAction::retryCreate:
        return QStringLiteral("authoring-status-retry-create");
    case AuthoringStatusAction::cancelCreate:
        return QStringLiteral("authoring-status-cancel-create");
    case AuthoringStatusAction::retryApply:
        return QStringLiteral("authoring-status-retry-apply");
    case AuthoringStatusAction::refreshApplied:
        return QStringLiteral("authoring-status-refresh-applied");
    case AuthoringStatusAction::checkDecision:
        return QStringLiteral("authoring-status-check-decision");
    case AuthoringStatusAction::saveVersion:
        return QStringLiteral("authoring-status-save-version");
    }
    // Reached only by a value outside the enumerators; it yields a null string.
    return QString();
}

void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A press on one of these buttons can lead back here through triggered and a new
            // show(), so the widget must outlive the current call. Hiding it keeps it from being
            // seen or pressed until it is deleted.
            widget->deleteLater();
            widget->hide();
        }
        // takeAt() hands over the layout item, which does not own its widget; the two are freed
        // separately.
        delete item;
    }
}

} // namespace

AuthoringOperationStatus::AuthoringOperationStatus(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("authoring-operation-status"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(kLineGap);
}

// For callers holding this type the name hides QWidget::show(); visibility is set in the last
// line, from whether there are blocks.
void AuthoringOperationStatus::show(const QList<AuthoringStatusBlock> &blocks)
{
    // Without _built, a first call with an empty list would equal the default _blocks and return
    // before setVisible(false), leaving an empty widget in the parent's layout.
    if (_built && blocks == _blocks) {
        return;
    }
    _built = true;
    _blocks = blocks;
    clear(_layout);
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    for (const AuthoringStatusBlock &block : blocks) {
        // A block becomes either one text line or one button row: its text is drawn only when it
        // has no buttons.
        if (block.buttons.isEmpty()) {
            _layout->addWidget(authoring_panel::text(this, block.text, theme->textTheme.bodySmall, T::ink));
            continue;
        }
        auto *row = new QWidget(this);
        auto *buttons = new WrappingRowLayout(kButtonGap);
        row->setLayout(buttons);
        for (const AuthoringStatusButton &item : block.buttons) {
            auto *button = new VantrelButton({.text = item.text, .kind = VantrelButton::Kind::secondary,
                                              .key = actionKey(item.action)},
                                             row);
            button->setEnabled(item.enabled);
            // Copied for the lambda, because item refers into a list that may be gone when the
            // button is pressed.
            const AuthoringStatusAction action = item.action;
            connect(button, &QAbstractButton::clicked, this, [this, action] { emit triggered(action); });
            buttons->addWidget(button);
        }
        _layout->addWidget(row);
    }
    setVisible(!blocks.isEmpty());
}

AuthoringQuotaSummary::AuthoringQuotaSummary(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("authoring-quota-details"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(4);
    _toggle = new VantrelButton({.text = QStringLiteral("剩余额度"), .kind = VantrelButton::Kind::quiet,
                                 .icon = VantrelIcon::expandMore, .key = QStringLiteral("authoring-quota-summary"),
                                 .leading = true},
                                this);
    connect(_toggle, &QAbstractButton::clicked, this, [this] { setExpanded(!_expanded); });
    _layout->addWidget(_toggle);
}

// Both forms are worked out and kept whichever one is showing, so setExpanded() can switch without
// the availability.
void AuthoringQuotaSummary::show(const AuthoringAvailability &availability)
{
    const QStringList collapsed = authoringQuotaCollapsed(availability);
    const QStringList expanded = authoringQuotaExpanded(availability);
    // A null _lines means nothing was built yet, so the first call builds even when both lists are
    // empty.
    if (_lines && collapsed == _collapsed && expanded == _expandedLines) {
        return;
    }
    _collapsed = collapsed;
    _expandedLines = expanded;
    rebuild();
}

void AuthoringQuotaSummary::setExpanded(bool expanded)
{
    if (expanded == _expanded && _lines) {
        return;
    }
    _expanded = expanded;
    rebuild();
}

// Replaces the whole lines widget, since the expanded form needs a column and the collapsed one a
// wrapping row, and a widget does not swap its layout in place.
void AuthoringQuotaSummary::rebuild()
{
    // The old widget stays in _layout until it is deleted; hidden, it takes no room there.
    if (_lines) {
        _lines->hide();
        _lines->deleteLater();
    }
    _lines = new QWidget(this);
    _lines->setObjectName(_expanded ? QStringLiteral("authoring-quota-expanded")
                                    : QStringLiteral("authoring-quota-collapsed"));
    const VantrelTheme *theme = VantrelTheme::of(this).get();
    if (_expanded) {
        auto *column = new QVBoxLayout(_lines);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        for (const QString &line : _expandedLines) {
            column->addWidget(authoring_panel::text(_lines, line, theme->textTheme.bodySmall, T::mutedInk));
        }
    } else {
        auto *row = new WrappingRowLayout(kQuotaGap);
        _lines->setLayout(row);
        for (const QString &line : _collapsed) {
            row->addWidget(authoring_panel::text(_lines, line, theme->textTheme.bodySmall, T::mutedInk));
        }
    }
    _layout->addWidget(_lines);
}
