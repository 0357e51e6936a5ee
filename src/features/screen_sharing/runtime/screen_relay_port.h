#pragma once

#include "features/screen_sharing/domain/screen_assistance_models.h"
#include "features/screen_sharing/domain/screen_assistance_sample.h"
#include "features/screen_sharing/domain/screen_share_models.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class ScreenShareOperation;

// Relay assistance as the controller runs it: this device forwarding other members' shares, where
// the screen-share agent runs.
class ScreenRelayPort {
public:
    virtual ~ScreenRelayPort() = default;
    virtual QCoro::Task<void> start() = 0;
    // Later calls do nothing.
    virtual QCoro::Task<void> stop() = 0;
};

using ScreenRelayFactory = std::function<std::shared_ptr<ScreenRelayPort>(
    std::shared_ptr<ScreenShareOperation> operation, QString deviceId, ScreenShareConfig config,
    ScreenAssistanceLimits limits, std::function<void(const ScreenAssistanceState &)> onState)>;
