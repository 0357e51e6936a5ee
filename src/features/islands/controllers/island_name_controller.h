#pragma once

#include "core/network/api_failure.h"
#include "features/islands/domain/island_membership_summary.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

struct IslandNameState final {
    bool isSaving = false;
    std::optional<ApiFailure> failure;
};

// Renames an island: the new name shows at once wherever the client holds it, is written with
// PATCH /islands/{id}, and is rolled back to the previous name when the write fails.
class IslandNameController final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::function<QCoro::Task<IslandWriteResult>(QString islandId, QString name)> updateIsland;
        // Shows a name in the my-islands list and, for the default island, the session's user.
        std::function<void(const QString &islandId, const QString &name)> applyName;
    };

    explicit IslandNameController(Dependencies dependencies);

    [[nodiscard]] const IslandNameState &state() const { return _state; }

    // True when the name is saved or already was the island's name.
    [[nodiscard]] QCoro::Task<bool> rename(IslandSummary island, QString name);

    void dispose();

signals:
    void changed();

private:
    void setState(IslandNameState state);

    Dependencies _dependencies;
    IslandNameState _state;
    quint64 _generation = 0;
    bool _disposed = false;
};
