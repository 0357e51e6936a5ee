/*
 * Produces the inputs of an agent bridge test as text run through the real decoders. RouteText
 * builds a route's JSON from a few editable fields and decodes it in assignment();
 * FakeScreenShareApi does the same with the text its callbacks return, so scripted answers need
 * the shape the fromJson functions expect. NativeHostTest creates hosts and agents on one shared
 * scheduler, and now() reads that scheduler's wall time, from which expiry times can be derived.
 * Set expiresAt and the callbacks a test will reach beforehand: apart from detach they start out
 * empty.
 */
#pragma once

// What the agent bridge's tests share: a native host whose agents are real test agents (the
// agent program below the test's folder, driven through TestAgentControl), route assignments made
// from JSON text, and a scripted screen-share REST client for the calls a test does not make
// against the local service.

#include "core/screen_share_agent/agent_test_fixture.h"
#include "core/screen_share_agent/windows_screen_share_agent.h"
#include "features/screen_sharing/domain/screen_route_models.h"
#include "features/screen_sharing/domain/screen_share_ports.h"
#include "features/screen_sharing/runtime/native/screen_native_host.h"
#include "shared/errors/state_error.h"
#include "shared/json/json_parse.h"

#include <QDateTime>
#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace native_test {

// Converts to UTC and keeps milliseconds, so 14:00:00.250 at UTC+2 ends up as 12:00:00.250Z.
inline QString iso(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// A DIRECT route publisher -> viewer, or an ASSISTED one publisher -> relay -> viewer, from JSON text.
struct RouteText {
    QString shareId = QStringLiteral("share-1");
    QString watchSessionId = QStringLiteral("watch-1");
    QString publisher = QStringLiteral("device-pub");
    QString viewer = QStringLiteral("device-view");
    // Setting this turns the route into an ASSISTED one with two edges; relayLeaseId is ignored
    // while it is empty.
    std::optional<QString> relay;
    QString relayLeaseId = QStringLiteral("relay-lease-1");
    QString codec = QStringLiteral("VP8");
    std::int64_t routeEpoch = 1;
    std::int64_t keyEpoch = 1;
    // Has to be set by the test: a default QDateTime is invalid and gives no usable expiry text.
    QDateTime expiresAt;
    // Lets the edge leases run out at another time than the route; when empty they take expiresAt.
    // With a relay, both edges share it.
    std::optional<QDateTime> edgeExpiresAt;
    QString firstEdgeId = QStringLiteral("edge-a");

    [[nodiscard]] Json json() const
    {
        const QString expiry = iso(expiresAt);
        const QString edgeExpiry = iso(edgeExpiresAt.value_or(expiresAt));
        QString edges;
        // A fragment spliced in front of "allocationEpoch", so both variants have to keep their
        // trailing comma.
        QString relayFields = QStringLiteral(R"("relayDeviceId": null, "relayLeaseId": null, "relayFanout": 0,)");
        QString route = QStringLiteral("DIRECT");
        if (relay) {
            route = QStringLiteral("ASSISTED");
            relayFields = QStringLiteral(R"("relayDeviceId": "%1", "relayLeaseId": "%2", "relayFanout": 1,)")
                              .arg(*relay, relayLeaseId);
            // The relay fills %3 twice, as the end of the first edge and the start of the second.
            // With relay "device-r" the defaults give edge-a from device-pub to device-r and
            // edge-b from device-r to device-view.
            edges = QStringLiteral(R"({"id": "%1", "fromDeviceId": "%2", "toDeviceId": "%3", "transport": "public",
                                       "fromPeerRole": "viewer", "toPeerRole": "source", "leaseExpiresAt": "%5"},
                                      {"id": "edge-b", "fromDeviceId": "%3", "toDeviceId": "%4", "transport": "public",
                                       "fromPeerRole": "viewer", "toPeerRole": "source", "leaseExpiresAt": "%5"})")
                        .arg(firstEdgeId, publisher, *relay, viewer, edgeExpiry);
        } else {
            edges = QStringLiteral(R"({"id": "%1", "fromDeviceId": "%2", "toDeviceId": "%3", "transport": "public",
                                       "fromPeerRole": "viewer", "toPeerRole": "source", "leaseExpiresAt": "%4"})")
                        .arg(firstEdgeId, publisher, viewer, edgeExpiry);
        }
        // Every arg() call fills the lowest numbers still left: the first takes %1 to %3, the
        // epochs %4 and %5, and the last %6 to %11. Renumbering a placeholder or moving a call
        // therefore shifts the values after it. Text put in by an earlier call is scanned again by
        // the next, so ids must not contain percent signs followed by digits, and since nothing is
        // escaped, no quotes or backslashes either.
        const QString text = QStringLiteral(R"({"shareId": "%1", "videoCodec": "%2", "voiceRoomId": "room-1",
            "watchSessionId": "%3", "routeEpoch": %4, "keyEpoch": %5, "route": "%6",
            "publisherDeviceId": "%7", "viewerDeviceId": "%8", %9
            "allocationEpoch": 1, "upstreamTransport": "public", "downstreamTransport": "public",
            "expiresAt": "%10", "edges": [%11]})")
                                 .arg(shareId, codec, watchSessionId)
                                 .arg(routeEpoch)
                                 .arg(keyEpoch)
                                 .arg(route, publisher, viewer, relayFields, expiry, edges);
        return parseJson(text.toStdString());
    }
    [[nodiscard]] ScreenRouteAssignment assignment() const { return ScreenRouteAssignment::fromJson(json()); }
};

class FakeOperation final : public ScreenShareOperation {
public:
    [[nodiscard]] QString key(const QString &action, const QString &id) override { return action + QLatin1Char(':') + id; }
    [[nodiscard]] ScreenLeaseRequestTime leaseRequest(ScreenLeaseClock &clock, const QString &) override
    {
        return clock.beginRequest();
    }
    [[nodiscard]] std::shared_ptr<ApiAccessTokenSupplier> tokenSupplier() const override { return nullptr; }
};

// The service's mesh and relay calls, scripted: each answer is JSON text the decoders read, or a
// failure; every call is recorded ("bootstrap", "ready", "attach", "detach:<grant>", "stop:<id>",
// "register", "withdraw:<lease>").
class FakeScreenShareApi final : public ScreenShareApi {
public:
    // Called without a check when the request runs, so an unset one throws std::bad_function_call;
    // a callback may also throw itself to script a failure.
    std::function<std::string()> bootstrap;
    // The argument counts the earlier calls of the same kind, so the first call gets 0 and a test
    // can answer a renewal differently.
    std::function<std::string(int call)> ready;
    std::function<std::string(int call)> attach;
    // The text null parses to a JSON null, which detachMeshGrant() returns as no lease.
    std::function<std::string()> detach = [] { return std::string("null"); };
    std::function<std::string(int call)> registerRelayAnswer;
    // When set, meshReady waits for it.
    std::optional<async::SharedPromise<void>> readyGate;
    std::vector<std::string> calls;
    std::vector<ScreenMeshRoleGrant> attachedGrants;

    // Matches at the start of the record, so count("detach") covers "detach:g1" and "detach:g2"
    // and gives 2, while count("detach:g1") narrows it to that grant, or to ids beginning with the
    // same text.
    [[nodiscard]] int count(const std::string &prefix) const
    {
        int n = 0;
        for (const std::string &call : calls) {
            n += call.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    [[nodiscard]] std::shared_ptr<ScreenShareOperation> operation() override { return std::make_shared<FakeOperation>(); }
    [[nodiscard]] std::shared_ptr<ScreenLeaseClock> leaseClock() const override { return nullptr; }

    // Without a co_ keyword this is a plain function, as are the other methods that call unused():
    // the exception leaves the call itself and not a later co_await.
    QCoro::Task<ScreenShareConfig> config(std::shared_ptr<ScreenShareOperation>, QString) override { unused(); }
    QCoro::Task<std::optional<ScreenShare>> current(std::shared_ptr<ScreenShareOperation>, QString) override { unused(); }
    QCoro::Task<ScreenPublisherGrant> start(std::shared_ptr<ScreenShareOperation>, QString, ScreenParticipantBinding) override
    {
        unused();
    }
    QCoro::Task<ScreenViewerGrant> watch(std::shared_ptr<ScreenShareOperation>, QString, ScreenParticipantBinding,
                                         QString) override
    {
        unused();
    }
    QCoro::Task<void> leave(std::shared_ptr<ScreenShareOperation>, QString, QString, ScreenParticipantBinding) override
    {
        unused();
    }
    QCoro::Task<void> end(std::shared_ptr<ScreenShareOperation>, QString, ScreenParticipantBinding, bool) override
    {
        unused();
    }
    QCoro::Task<std::optional<QString>> resolveSignalingToken(std::shared_ptr<ScreenShareOperation>) override { unused(); }
    QCoro::Task<void> registerDevice(std::shared_ptr<ScreenShareOperation>, QString, QString,
                                     ScreenDeviceCapabilities) override
    {
        unused();
    }

    QCoro::Task<ScreenMeshBootstrap> meshBootstrap(std::shared_ptr<ScreenShareOperation>, QString,
                                                   ScreenMeshRoleGrant) override
    {
        // Recorded before the answer is made, so a scripted failure still shows up in calls.
        calls.push_back("bootstrap");
        co_return ScreenMeshBootstrap::fromJson(parseJson(bootstrap()));
    }
    QCoro::Task<ScreenMeshLease> meshReady(std::shared_ptr<ScreenShareOperation>, QString, QString, QString,
                                           QString) override
    {
        // Has to be taken before the push, or the first call would be numbered 1.
        const int call = count("ready");
        calls.push_back("ready");
        if (readyGate) {
            // The call is already recorded while it waits here, so a test can see that it arrived;
            // ready() runs after the gate opens and may still be changed until then.
            auto gate = readyGate->future();
            co_await gate;
        }
        // The lease sits under "meshLease" here, unlike the answer of detach, which is the lease
        // object itself; at() throws if the key is absent.
        co_return ScreenMeshLease::fromJson(parseJson(ready(call)).at("meshLease"));
    }
    QCoro::Task<ScreenMeshGrantAttachment> attachMeshGrant(std::shared_ptr<ScreenShareOperation>, QString, QString,
                                                           ScreenMeshRoleGrant grant) override
    {
        const int call = count("attach");
        calls.push_back("attach");
        // Kept in step with the "attach" records: attachedGrants[call] is the grant of that call.
        attachedGrants.push_back(grant);
        co_return ScreenMeshGrantAttachment::fromJson(parseJson(attach(call)));
    }
    QCoro::Task<std::optional<ScreenMeshLease>> detachMeshGrant(std::shared_ptr<ScreenShareOperation>, QString, QString,
                                                                QString grantId) override
    {
        calls.push_back("detach:" + grantId.toStdString());
        const Json answer = parseJson(detach());
        if (answer.is_null()) {
            co_return std::nullopt;
        }
        co_return ScreenMeshLease::fromJson(answer);
    }
    QCoro::Task<void> stopMesh(std::shared_ptr<ScreenShareOperation>, QString, QString bootstrapId) override
    {
        calls.push_back("stop:" + bootstrapId.toStdString());
        co_return;
    }
    QCoro::Task<ScreenRelayLease> registerRelay(std::shared_ptr<ScreenShareOperation>, QString, QString, std::int64_t,
                                                std::int64_t, std::int64_t) override
    {
        const int call = count("register");
        calls.push_back("register");
        co_return ScreenRelayLease::fromJson(parseJson(registerRelayAnswer(call)).at("relayLease"));
    }
    QCoro::Task<void> withdrawRelay(std::shared_ptr<ScreenShareOperation>, ScreenRelayLease lease) override
    {
        calls.push_back("withdraw:" + lease.id.toStdString());
        co_return;
    }

private:
    // Being noreturn, it lets the callers with a return type end without a return statement.
    [[noreturn]] static void unused() { throw StateError("Not used by these tests."); }
};

// A host over real test agents on the test's virtual scheduler; its state folder is the test's.
class NativeHostTest : public agent_test::AgentProcessTest {
public:
    std::shared_ptr<ScreenNativeHost> makeHost(std::shared_ptr<ScreenLeaseClock> clock = nullptr)
    {
        // Local copies, so the host's callbacks capture these values and not the fixture.
        auto scheduler = _scheduler;
        const QString support = _stateRoot.path();
        return ScreenNativeHost::create(
            {std::move(clock),
             [scheduler]() -> std::shared_ptr<ScreenShareAgentPort> { return createAgent({scheduler, {}, {}}); },
             scheduler, [support] { return support; }});
    }

    // Acquires and starts the device's agent.
    std::shared_ptr<ScreenAgentLease> startedLease(const std::shared_ptr<ScreenNativeHost> &host,
                                                   const QString &deviceId = QStringLiteral("device-1"))
    {
        auto lease = host->acquire(deviceId);
        // Waits for the start to finish. The same device id goes to acquire(), start() and
        // stateDirectory(), so the agent's folder belongs to the leased device.
        vantrel::test::awaitResult(lease->start(deviceId, host->stateDirectory(deviceId)));
        return lease;
    }

    // Virtual time: expiry values for the host should be offsets from this and not from the system
    // clock, which the scheduler need not follow.
    [[nodiscard]] QDateTime now() const { return _scheduler->wallNow(); }
};

} // namespace native_test
