#pragma once

#include "core/network/api_failure.h"
#include "features/session/domain/entities/current_user.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

struct IslandSwitcherState final {
    std::optional<QString> switchingIslandId; // the island whose switch is in flight
    std::optional<ApiFailure> failure;        // the last failed switch
};

// Makes another island of the user the default (resident) island: writes the account setting,
// then updates the session's current user and the my-islands list in place. One switch at a time;
// a second request while one runs is refused, not queued.
class IslandSwitcherController final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::optional<QString> userIdAtCreation;
        std::function<std::optional<QString>()> currentUserId;
        // PATCH /users/me/default-island; the updated current user.
        std::function<QCoro::Task<CurrentUser>(QString islandId)> setDefaultIsland;
        std::function<void(CurrentUser)> applyCurrentUser;
        std::function<void(QString islandId)> applyDefaultIsland;
    };

    explicit IslandSwitcherController(Dependencies dependencies);

    [[nodiscard]] const IslandSwitcherState &state() const { return _state; }

    // True when the island became the default island.
    [[nodiscard]] QCoro::Task<bool> setDefaultIsland(QString islandId);

    void dispose();

signals:
    void changed();

private:
    // The user signed in when this controller was made is still the one signed in.
    [[nodiscard]] bool sessionIsCurrent() const;
    void setState(IslandSwitcherState state);

    Dependencies _dependencies;
    IslandSwitcherState _state;
    quint64 _generation = 0;
    bool _disposed = false;
};
