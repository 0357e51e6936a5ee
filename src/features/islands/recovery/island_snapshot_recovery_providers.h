#pragma once

#include "base/providers/provider.h"
#include "core/network/api_failure.h"
#include "features/islands/recovery/island_snapshot_recovery_coordinator.h"
#include "features/islands/recovery/island_snapshot_refresh.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace providers {
class Ref;
}

// The last recovery failure of an island, for the island home; reset by a new session epoch.
class IslandSnapshotRecoveryFailure final : public QObject {
    Q_OBJECT
public:
    [[nodiscard]] const std::optional<ApiFailure> &value() const { return _value; }
    void set(std::optional<ApiFailure> value)
    {
        _value = std::move(value);
        emit changed();
    }

signals:
    void changed();

private:
    std::optional<ApiFailure> _value;
};

[[nodiscard]] std::shared_ptr<IslandSnapshotRecoveryFailure> createIslandSnapshotRecoveryFailure(providers::Ref &ref);

inline const auto islandSnapshotRecoveryFailureProvider =
    providers::ProviderFamily<std::shared_ptr<IslandSnapshotRecoveryFailure>, QString>::notifying(
        [](providers::Ref &ref, const QString &) { return createIslandSnapshotRecoveryFailure(ref); },
        &IslandSnapshotRecoveryFailure::changed, {.name = "islandSnapshotRecoveryFailure", .autoDispose = true});

// Replaces the coordinator's own retry timer as a whole; none in the application.
inline const providers::Provider<IslandSnapshotRecoveryCoordinator::Delay> islandSnapshotRecoveryDelayProvider{
    [](providers::Ref &) { return IslandSnapshotRecoveryCoordinator::Delay{}; },
    {.name = "islandSnapshotRecoveryDelay"}};

// The application with this feature's sections wired in: the snapshot read, the visual state,
// the activities and the forced scene refresh. The application's container adds the sections of
// the features above it (members, voice rooms, build proposals, ...).
[[nodiscard]] IslandSnapshotApplication defaultIslandSnapshotApplication(providers::Ref &ref, const QString &islandId);

// How a recovered snapshot reaches the controllers of an island (the snapshot read and the
// sections' owners); `isCurrent` and `setRecoveryFailure` are set by the recovery itself.
inline const providers::ProviderFamily<std::shared_ptr<const IslandSnapshotApplication>, QString>
    islandSnapshotApplicationProvider{
        [](providers::Ref &ref, const QString &islandId) {
            return std::make_shared<const IslandSnapshotApplication>(defaultIslandSnapshotApplication(ref, islandId));
        },
        {.name = "islandSnapshotApplication", .autoDispose = true}};

[[nodiscard]] std::shared_ptr<IslandSnapshotRecoveryCoordinator> createIslandSnapshotRecoveryCoordinator(
    providers::Ref &ref, const QString &islandId);

// Per island; a new session epoch gives a new coordinator with no revisions.
inline const auto islandSnapshotRecoveryCoordinatorProvider =
    providers::ProviderFamily<std::shared_ptr<IslandSnapshotRecoveryCoordinator>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) {
            return createIslandSnapshotRecoveryCoordinator(ref, islandId);
        },
        &IslandSnapshotRecoveryCoordinator::changed,
        {.name = "islandSnapshotRecoveryCoordinator", .autoDispose = true});
