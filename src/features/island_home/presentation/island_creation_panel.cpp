#include "features/island_home/presentation/island_creation_panel.h"

#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr QRgb kAccent = 0xFF2C72B1;
constexpr QRgb kSlate = 0xFF243447;
constexpr QRgb kMuted = 0xFF5B6B7D;
constexpr int kTile = 36;
constexpr int kRowHeight = 60;

VantrelIcon iconOf(IslandCreationAction action)
{
    switch (action) {
    case IslandCreationAction::build: return VantrelIcon::park;
    case IslandCreationAction::terrain: return VantrelIcon::travel;
    case IslandCreationAction::imagine: return VantrelIcon::cloudSync;
    case IslandCreationAction::versions: return VantrelIcon::refresh;
    case IslandCreationAction::stylist: return VantrelIcon::sensors;
    case IslandCreationAction::proposals: return VantrelIcon::help;
    }
    return VantrelIcon::more;
}

QLabel *passive(QLabel *label)
{
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QWidget *entryRow(const IslandCreationEntry &entry, const VantrelTheme &theme,
                  const std::function<void(IslandCreationAction)> &onSelect, QWidget *parent)
{
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("island-creation-") + islandCreationActionName(entry.action));
    button->setAccessibleName(entry.title);
    button->setEnabled(entry.enabled);
    button->setMinimumHeight(kRowHeight);
    button->setCursor(entry.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Hover and press tint the row; a scaling effect would nest inside the panel's own motion
    // effect, which Qt paints at the wrong offset.
    const QString fill = entry.primary ? QStringLiteral("rgba(44, 114, 177, 18)") : QStringLiteral("transparent");
    const QString border =
        entry.primary ? QStringLiteral("1px solid rgba(44, 114, 177, 60)") : QStringLiteral("1px solid transparent");
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: %2; border-radius: 14px; }"
                                         "QPushButton:hover:enabled { background: rgba(44, 114, 177, 34); }"
                                         "QPushButton:pressed { background: rgba(44, 114, 177, 52); }")
                              .arg(fill, border));
    auto *row = new QHBoxLayout(button);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    auto *tile = passive(new QLabel(button));
    tile->setFixedSize(kTile, kTile);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background: rgba(44, 114, 177, 30); border-radius: 10px;"));
    tile->setPixmap(VantrelIcons::icon(iconOf(entry.action), QColor::fromRgba(kAccent), 20).pixmap(20, 20));
    row->addWidget(tile);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = passive(new QLabel(entry.title, button));
    QFont titleFont = theme.font(theme.textTheme.bodyMedium);
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(entry.enabled ? kSlate : kMuted).name()));
    texts->addWidget(title);
    if (!entry.enabled && !entry.reason.isEmpty()) {
        auto *reason = passive(new QLabel(entry.reason, button));
        reason->setObjectName(QStringLiteral("island-creation-reason"));
        reason->setFont(theme.font(theme.textTheme.bodySmall));
        reason->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(kMuted).name()));
        texts->addWidget(reason);
    }
    row->addLayout(texts, 1);
    auto *chevron = passive(new QLabel(QStringLiteral("›"), button));
    chevron->setStyleSheet(QStringLiteral("color: %1; font-size: 18px;").arg(QColor::fromRgba(kMuted).name()));
    row->addWidget(chevron);
    const IslandCreationAction action = entry.action;
    QObject::connect(button, &QPushButton::clicked, button, [onSelect, action] {
        if (onSelect) {
            onSelect(action);
        }
    });
    button->setParent(parent);
    return button;
}

} // namespace

IslandCreationPanel::IslandCreationPanel(const IslandHomeCapabilities &capabilities, bool imagineAvailable,
                                         bool terrainAvailable, std::function<void(IslandCreationAction)> onSelect,
                                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("island-creation-panel"));
    const auto theme = VantrelTheme::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    bool separated = false;
    for (const IslandCreationEntry &entry : islandCreationEntries(capabilities, imagineAvailable, terrainAvailable)) {
        if (!entry.primary && !separated) {
            separated = true;
            if (column->count() > 0) {
                column->addSpacing(4);
                auto *divider = new QFrame(this);
                divider->setFrameShape(QFrame::HLine);
                divider->setStyleSheet(QStringLiteral("color: rgba(36, 52, 71, 40);"));
                column->addWidget(divider);
                column->addSpacing(4);
            }
        }
        column->addWidget(entryRow(entry, *theme, onSelect, this));
    }
    column->addStretch(1);
}
