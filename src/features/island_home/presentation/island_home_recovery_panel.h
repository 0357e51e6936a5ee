#pragma once

#include "features/island_home/domain/island_home_state.h"

#include <QWidget>

#include <functional>
#include <optional>

class VantrelButton;

// The card shown when the island cannot be entered: no default island, forbidden or
// unavailable, with its message and the ways on (retry, back to the entry).
class IslandHomeRecoveryPanel final : public QWidget {
    Q_OBJECT

public:
    static inline const QString fallbackMessage = QStringLiteral("请重试，或返回入口选择其他操作。");

    IslandHomeRecoveryPanel(IslandHomeStatus status, std::optional<QString> message, std::function<void()> onRetry,
                            std::function<void()> onLeave, QWidget *parent = nullptr);

    [[nodiscard]] VantrelButton *primaryButton() const { return _primary; }
    [[nodiscard]] VantrelButton *secondaryButton() const { return _secondary; } // null without one

private:
    VantrelButton *_primary = nullptr;
    VantrelButton *_secondary = nullptr;
};
