#pragma once

#include "features/island_home/domain/island_home_state.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class VantrelButton;

// The card shown when the island cannot be entered: no default island, forbidden or
// unavailable, with its message and the ways on (retry, back to the entry). A user whose landing
// island is the one that cannot be entered also finds their other islands and the sign-out here,
// so that no broken island keeps them on this card.
class IslandHomeRecoveryPanel final : public QWidget {
    Q_OBJECT

public:
    static inline const QString fallbackMessage = QStringLiteral("请重试，或返回入口选择其他操作。");

    struct Destination {
        QString islandId;
        QString name;
    };

    IslandHomeRecoveryPanel(IslandHomeStatus status, std::optional<QString> message, std::function<void()> onRetry,
                            std::function<void()> onLeave, QWidget *parent = nullptr);

    // Adds a button per other island of the user ("island-home-recovery-island-" + id) and, with
    // `onSignOut`, the sign-out ("island-home-recovery-sign-out") under the card's actions.
    void addExits(const QList<Destination> &islands, std::function<void(const QString &)> onOpenIsland,
                  std::function<void()> onSignOut);

    [[nodiscard]] VantrelButton *primaryButton() const { return _primary; }
    [[nodiscard]] VantrelButton *secondaryButton() const { return _secondary; } // null without one
    [[nodiscard]] VantrelButton *signOutButton() const { return _signOut; }     // null without one

private:
    QWidget *_content = nullptr;
    VantrelButton *_primary = nullptr;
    VantrelButton *_secondary = nullptr;
    VantrelButton *_signOut = nullptr;
};
