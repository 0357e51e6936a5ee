/*
 * Builds a column of creation entries once, in the constructor, from the list
 * islandCreationEntries() returns for the given capabilities. Every entry becomes a list row whose
 * click passes its action to one shared callback. The rows are not rebuilt afterwards, so changed
 * capabilities need a new panel.
 */
#include "features/island_home/presentation/island_creation_panel.h"

#include "design/controls/vantrel_list_row.h"
#include "design/hud/vantrel_hud_layout.h"
#include "design/widgets/vantrel_icons.h"

#include <QVBoxLayout>

namespace {

VantrelIcon iconOf(IslandCreationAction action)
{
    switch (action) {
    case IslandCreationAction::build: return VantrelIcon::addHomeWork;
    case IslandCreationAction::terrain: return VantrelIcon::landscape;
    case IslandCreationAction::imagine: return VantrelIcon::autoAwesome;
    case IslandCreationAction::versions: return VantrelIcon::historyEdu;
    case IslandCreationAction::stylist: return VantrelIcon::autoFixHigh;
    case IslandCreationAction::proposals: return VantrelIcon::homeWork;
    }
    return VantrelIcon::more;
}

// A list row with the entry's icon tile, its title, the reason while it is disabled, and a
// chevron; the primary entries carry a light fill and outline.
QWidget *entryRow(const IslandCreationEntry &entry, const std::function<void(IslandCreationAction)> &onSelect,
                  QWidget *parent)
{
    auto *row = new VantrelListRow({.title = entry.title,
                                    .subtitles = !entry.enabled && !entry.reason.isEmpty() ? QStringList{entry.reason}
                                                                                           : QStringList{},
                                    .key = QStringLiteral("island-creation-") + islandCreationActionName(entry.action),
                                    .icon = iconOf(entry.action),
                                    .clickable = true,
                                    .chevron = true,
                                    .prominent = entry.primary},
                                   parent);
    // Qt delivers no mouse or key input to a disabled widget, so a user cannot trigger the handler
    // below from such a row.
    row->setEnabled(entry.enabled);
    // The handler copies the action and the callback, because `entry` and `onSelect` are
    // references that may end with the constructor call while the row lives on.
    const IslandCreationAction action = entry.action;
    QObject::connect(row, &VantrelListRow::clicked, row, [onSelect, action] {
        if (onSelect) {
            onSelect(action);
        }
    });
    return row;
}

} // namespace

IslandCreationPanel::IslandCreationPanel(const IslandHomeCapabilities &capabilities, bool imagineAvailable,
                                         bool terrainAvailable, std::function<void(IslandCreationAction)> onSelect,
                                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("island-creation-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    bool separated = false;
    for (const IslandCreationEntry &entry : islandCreationEntries(capabilities, imagineAvailable, terrainAvailable)) {
        // This relies on the primary entries coming first: with two primary entries and then two
        // others, the rule lands before the third row and `separated` keeps it from coming back.
        // Without a primary entry the count is still 0 here, so the column does not open with a
        // rule.
        if (!entry.primary && !separated) {
            separated = true;
            if (column->count() > 0) {
                column->addSpacing(4);
                column->addWidget(VantrelHudDivider::rule(this));
                column->addSpacing(4);
            }
        }
        column->addWidget(entryRow(entry, onSelect, this));
    }
    column->addStretch(1);
}
