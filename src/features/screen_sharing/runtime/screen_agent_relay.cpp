// Relay assistance as the controller runs it, on the native relay runtime of the island's host.

#include "features/screen_sharing/runtime/screen_host_media.h"

#include "features/screen_sharing/runtime/native/screen_relay_runtime.h"

namespace {

// Fits the native runtime to the port the controller uses. It adds no state or checks, so the
// rules for start() and stop() are the runtime's own.
class AgentRelay final : public ScreenRelayPort {
public:
    explicit AgentRelay(std::shared_ptr<ScreenRelayRuntime> relay) : _relay(std::move(relay)) {}
    QCoro::Task<void> start() override { return _relay->start(); }
    QCoro::Task<void> stop() override { return _relay->stop(); }

private:
    std::shared_ptr<ScreenRelayRuntime> _relay;
};

} // namespace

ScreenRelayFactory screenAgentRelayFactory(ScreenHostMediaInputs inputs)
{
    // The needed inputs are captured by value, so the factory can outlive the struct it was built
    // from.
    return [api = inputs.api, host = inputs.nativeHost, islandId = inputs.islandId, signaling = inputs.signaling](
               std::shared_ptr<ScreenShareOperation> operation, QString deviceId, ScreenShareConfig config,
               ScreenAssistanceLimits limits,
               std::function<void(const ScreenAssistanceState &)> onState) -> std::shared_ptr<ScreenRelayPort> {
        // Made in its own statement because operation is moved below; inside that call the order
        // of evaluating arguments would not be fixed. Each relay gets its socket from a separate
        // signaling call.
        auto socket = signaling(operation);
        return std::make_shared<AgentRelay>(ScreenRelayRuntime::create(api, std::move(config), std::move(deviceId), host,
                                                                       islandId, std::move(limits), std::move(onState),
                                                                       std::move(operation), std::move(socket)));
    };
}
