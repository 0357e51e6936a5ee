#pragma once

// The send queue's state, shared by its bookkeeping (screen_signal_send_queue.cpp) and its lane
// pumps (screen_signal_send_pumps.cpp). Not part of the feature's public headers.

#include "base/async/shared_future.h"
#include "features/screen_sharing/data/screen_signal_send_queue.h"
#include "shared/json/json.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace async {
class Scheduler;
}

// One queued message.
struct ScreenQueuedSend {
    std::uint64_t generation = 0;
    int weight = 1;
    QString event;
    Json payload; // a deep copy, decoded from the caller's JSON text
    bool ice = false;
    bool probe = false;
    bool reflexive = false; // an ICE message with a server- or peer-reflexive candidate
    std::string skeleton;   // ICE: the payload's text with no candidates
    std::shared_ptr<ScreenQueuedSend> dependency; // ICE: the offer or answer it follows
    ScreenMediaReadyProof proof;
    std::optional<Json> localContext;
    std::shared_ptr<const std::int64_t> capturedRouteEpoch; // key envelopes
    std::optional<std::string> scopeKey;
    std::optional<std::string> controlKey;
    std::string iceKey;
    async::SharedPromise<Json> result;
    async::SharedPromise<void> done;
    std::exception_ptr error;
    bool settled = false;

    // The object its scope is read from: the local context when it has one, else the payload.
    [[nodiscard]] const Json &scope() const { return localContext ? *localContext : payload; }
};

using ScreenSendPtr = std::shared_ptr<ScreenQueuedSend>;

// A table of epochs in insertion order; a raised value is a new object, so that its identity
// tells whether the epoch moved since it was captured.
class ScreenEpochTable {
public:
    struct Entry {
        std::string key;
        std::string shareId;
        std::string watchSessionId; // empty for the key-epoch table
        std::shared_ptr<const std::int64_t> epoch;
    };

    [[nodiscard]] std::shared_ptr<const std::int64_t> find(const std::string &key) const;
    [[nodiscard]] std::int64_t valueOr0(const std::string &key) const;
    [[nodiscard]] bool contains(const std::string &key) const { return find(key) != nullptr; }
    [[nodiscard]] std::size_t size() const { return _entries.size(); }
    [[nodiscard]] const std::vector<Entry> &entries() const { return _entries; }
    // Inserts at the end, or replaces the value in place.
    void put(const std::string &key, const std::string &shareId, const std::string &watchSessionId,
             std::int64_t value);
    bool erase(const std::string &key);
    void clear() { _entries.clear(); }

private:
    std::vector<Entry> _entries; // at most 64: a scan is cheaper than an index
};

// A signal waiters await; completing it wakes them all (on the next scheduler turn) and forgets it.
class ScreenQueueSignal {
public:
    [[nodiscard]] async::SharedFuture<void> wait();
    void complete(async::Scheduler &scheduler);

private:
    std::optional<async::SharedPromise<void>> _promise;
};

class ScreenSignalSendQueueState final : public std::enable_shared_from_this<ScreenSignalSendQueueState> {
public:
    ScreenSignalSendQueueState(std::shared_ptr<async::Scheduler> scheduler, ScreenSignalTransport transport);

    async::SharedFuture<Json> send(const QString &event, const Json &payload, ScreenMediaReadyProof proof,
                                   const std::optional<Json> &localContext);
    void observeContext(const QString &event, const Json &data);
    [[nodiscard]] ScreenSignalingRouteScope captureRouteScope(std::int64_t keyEpoch, std::int64_t routeEpoch,
                                                              const QString &shareId,
                                                              const QString &watchSessionId) const;
    [[nodiscard]] bool scopeIsCurrent(const ScreenSignalingRouteScope &scope) const;
    [[nodiscard]] std::optional<std::int64_t> routeEpochOf(const std::string &scopeKey) const;
    [[nodiscard]] std::optional<std::int64_t> keyEpochOf(const std::string &shareId) const;
    void reset();
    void close();

    [[nodiscard]] int pendingWeight() const { return _pendingWeight; }
    [[nodiscard]] int wireRequestsInFlight() const { return _wireInFlight; }

    // ---- bookkeeping (screen_signal_send_queue.cpp)
    [[nodiscard]] bool isCurrent(const ScreenQueuedSend &send) const;
    void settle(const ScreenSendPtr &send, const Json &value);
    void settleFailed(const ScreenSendPtr &send, std::exception_ptr error);
    void settleSuperseded(const ScreenSendPtr &send);

    // ---- pumps (screen_signal_send_pumps.cpp)
    void startPumps();
    QCoro::Task<void> drainControl(std::uint64_t generation);
    QCoro::Task<void> drainIce(std::uint64_t generation);
    QCoro::Task<void> drainProbe(std::uint64_t generation);
    QCoro::Task<void> sendControl(ScreenSendPtr send);
    QCoro::Task<void> sendIceBatch(ScreenSendPtr first);
    QCoro::Task<Json> onWire(ScreenSendPtr send, Json body);

private:
    friend class ScreenSignalingRouteScope;

    void rememberContext(const Json &object);
    void raise(ScreenEpochTable &table, const std::string &key, const std::string &shareId,
               const std::string &watchSessionId, std::int64_t value);
    [[nodiscard]] bool referenced(const ScreenEpochTable &table, const ScreenEpochTable::Entry &entry) const;
    void dropSettled(std::deque<ScreenSendPtr> &lane);

    std::shared_ptr<async::Scheduler> _scheduler;
    ScreenSignalTransport _transport;
    std::uint64_t _generation = 0;
    bool _closed = false;
    bool _halted = false;
    std::deque<ScreenSendPtr> _control;
    std::deque<ScreenSendPtr> _ice;
    ScreenSendPtr _probe;
    std::vector<ScreenSendPtr> _pending;
    ScreenEpochTable _routeEpochs;
    ScreenEpochTable _keyEpochs;
    ScreenEpochTable _revokedEpochs;
    std::unordered_map<std::string, ScreenSendPtr> _lastOfferOrAnswer;
    std::optional<std::uint64_t> _controlMarker;
    std::optional<std::uint64_t> _iceMarker;
    std::optional<std::uint64_t> _probeMarker;
    ScreenQueueSignal _controlWake;
    ScreenQueueSignal _iceWake;
    ScreenQueueSignal _wireSlot;
    int _wireInFlight = 0;
    int _pendingWeight = 0;
    int _pendingIceWeight = 0;
};

// Helpers shared by both sources.
namespace screen_send_queue {
// The JSON text of [shareId, watchSessionId], when both are strings in `object`.
[[nodiscard]] std::optional<std::string> scopeKeyOf(const Json &object);
[[nodiscard]] std::string scopeKey(const std::string &shareId, const std::string &watchSessionId);
// A JSON integer of 1..2^53-1.
[[nodiscard]] std::optional<std::int64_t> epochOf(const Json &value);
[[nodiscard]] std::exception_ptr superseded(const ScreenQueuedSend &send);
[[nodiscard]] std::exception_ptr codeError(const char *code);
// Completes when either future settles.
[[nodiscard]] async::SharedFuture<void> whenEither(const async::SharedFuture<void> &a, const async::SharedFuture<void> &b);
} // namespace screen_send_queue
