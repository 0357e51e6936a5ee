#pragma once

#include "base/providers/provider_container.h"
#include "shared/json/json.h"

#include <QList>

#include <qcoro/qcorotask.h>

#include <memory>

// What the diagnostics page reads of the voice runtime. The voice subsystem provides the real
// runtime behind this interface; until it does, the shared object holds none.
class VoiceRuntime {
public:
    virtual ~VoiceRuntime() = default;
    // True when the user has not disconnected, the runtime lives and its room is connected.
    [[nodiscard]] virtual bool canSimulateCurrentReconnect() const = 0;
    // Copies of the last three connection attempts, each with its start and its "events".
    [[nodiscard]] virtual QList<Json> connectionDiagnostics() const = 0;
    // Asks the room to simulate a reconnect when that is possible; a failure reaches the caller.
    [[nodiscard]] virtual QCoro::Task<void> simulateCurrentReconnect() = 0;
};

// The one voice runtime; the diagnostics page only reads it when it already exists.
inline const providers::Provider<std::shared_ptr<VoiceRuntime>> voiceRuntimeProvider{
    [](providers::Ref &) { return std::shared_ptr<VoiceRuntime>(); }, {.name = "voiceRuntime"}};
