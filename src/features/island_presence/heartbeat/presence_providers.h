/*
 * Declares the presence providers and the factories behind them. The data source, repository and
 * controller providers forward to create functions defined out of line, so this header need not
 * include the network, storage, refresh or session providers they depend on.
 */
#pragma once

#include "base/providers/provider.h"
#include "features/island_presence/heartbeat/presence_controller.h"
#include "features/island_presence/heartbeat/presence_heartbeat.h"

#include <QString>

#include <memory>

namespace providers {
class Ref;
}

// Watches nothing, so no change in another provider can alter this value.
inline const providers::Provider<bool> presenceHeartbeatEnabledProvider{[](providers::Ref &) { return true; },
                                                                       {.name = "presenceHeartbeatEnabled"}};

// Each call builds a new object; sharing one instance is left to the provider that holds the
// result.
[[nodiscard]] std::shared_ptr<PresenceRemoteDataSource> createPresenceRemoteDataSource(providers::Ref &ref);
[[nodiscard]] std::shared_ptr<PresenceRepository> createPresenceRepository(providers::Ref &ref);
[[nodiscard]] std::shared_ptr<PresenceController> createPresenceController(providers::Ref &ref, const QString &islandId);

// `inline` gives these constants one object across all the sources that include the header, rather
// than a copy in each.
inline const providers::Provider<std::shared_ptr<PresenceRemoteDataSource>> presenceRemoteDataSourceProvider{
    [](providers::Ref &ref) { return createPresenceRemoteDataSource(ref); }, {.name = "presenceRemoteDataSource"}};

inline const providers::Provider<std::shared_ptr<PresenceRepository>> presenceRepositoryProvider{
    [](providers::Ref &ref) { return createPresenceRepository(ref); }, {.name = "presenceRepository"}};

// Per island while the heartbeat host watches it. An accepted heartbeat enqueues a members
// refresh on the island's refresh coordinator; a refusal re-resolves the session.
inline const auto presenceControllerProvider =
    providers::ProviderFamily<std::shared_ptr<PresenceController>, QString>::notifying(
        [](providers::Ref &ref, const QString &islandId) { return createPresenceController(ref, islandId); },
        &PresenceController::changed, {.name = "presenceController", .autoDispose = true});
