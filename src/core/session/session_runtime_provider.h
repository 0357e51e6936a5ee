#pragma once

#include "base/providers/provider.h"
#include "base/providers/provider_container.h"
#include "core/session/session_runtime.h"

#include <QtGlobal>

#include <memory>

// The one session runtime of the container; it outlives every session controller.
inline const providers::Provider<std::shared_ptr<SessionRuntime>> sessionRuntimeProvider =
    providers::Provider<std::shared_ptr<SessionRuntime>>::notifying(
        [](providers::Ref &ref) {
            auto runtime = std::make_shared<SessionRuntime>();
            ref.onDispose([runtime] { runtime->dispose(); });
            return runtime;
        },
        &SessionRuntime::changed, {.name = "sessionRuntime"});

// Grows by one whenever the signed-in principal changes (and once before a required update is
// installed). Per-island caches and controllers are keyed on it, so work of a previous account is
// dropped. Writers replace it by the old value plus one (bumpSceneMutationSessionEpoch).
inline const providers::StateProvider<qint64> sceneMutationSessionEpochProvider{
    [](providers::Ref &) -> qint64 { return 0; }, {.name = "sceneMutationSessionEpoch"}};

inline void bumpSceneMutationSessionEpoch(providers::ProviderContainer &container)
{
    const qint64 current = container.read<qint64>(sceneMutationSessionEpochProvider);
    container.setState(sceneMutationSessionEpochProvider, current + 1);
}
