#pragma once

// SceneWorldNativeTransport: the one channel between the client and one scene-world page. It
// evaluates `window.VantrelNativeScene.dispatch(envelope)` in the page for every command, numbers
// the commands, and settles each with the page's reply of the same id, operation and identity
// (passed to `receive` by the page's one handler, "vantrelScene"). At most 64 commands are
// outstanding and no message is over 16 MiB; a command waits at most 5 s for its evaluation and
// its reply time-out for the reply. Every message in both directions carries the view's owner
// token, the birth.
//
//   auto transport = SceneWorldNativeTransport::forHost(scheduler, birth, keepAliveId, evaluate, receiver);
//   co_await transport->initialize();
//   co_await transport->ready();
//   Json diagnostics = co_await transport->call("load", identity, payload, 15s);

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "features/island_scene/scene_world/host/scene_world_host_identity.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class SceneWorldNativeTransport final : public std::enable_shared_from_this<SceneWorldNativeTransport> {
public:
    // Evaluates one script in the page; completes when the engine has run it.
    using Evaluate = std::function<QCoro::Task<void>(QString source)>;
    // The session's entry for the page's "event" and "publication" messages.
    using Receiver = std::function<void(const Json &message)>;

    static constexpr int maxPending = 64;
    static constexpr std::size_t messageBudget = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds evaluateTimeout{5000};
    static constexpr std::chrono::milliseconds defaultReplyTimeout{5000};
    static constexpr std::chrono::milliseconds readyTimeout{5000};

    // FormatError "SCENE_NATIVE_CHANNEL_ID" unless the channel id matches ^[a-zA-Z0-9_-]{1,128}$.
    static std::shared_ptr<SceneWorldNativeTransport> forHost(async::Scheduler &scheduler, QString birth,
                                                              const QString &channelId, Evaluate evaluate,
                                                              Receiver receiver);

    // window.VantrelNativeScene.initialize({"birth": birth});
    QCoro::Task<void> initialize();
    // Completes once the page said "ready" (or the transport closed); each read waits its own 5 s
    // and fails with async::TimeoutError after that.
    QCoro::Task<void> ready();
    // The reply value. StateError "SCENE_NATIVE_TRANSPORT_UNAVAILABLE" (closed or 64 pending),
    // FormatError "SCENE_NATIVE_MESSAGE_BUDGET", StateError "SCENE_NATIVE_COMMAND_FAILED" (the page
    // answered "ok": false), StateError "SCENE_NATIVE_TRANSPORT_RETIRED" (closed meanwhile),
    // async::TimeoutError.
    QCoro::Task<Json> call(QString operation, SceneWorldHostIdentity identity, Json payload,
                           std::chrono::milliseconds replyTimeout = defaultReplyTimeout);
    // A message from the page: JSON text (parsed here) or its object.
    void receive(const QString &text);
    void receive(const Json &message);
    // Once: releases the ready wait and fails every unsettled command.
    void close();

    [[nodiscard]] bool isClosed() const { return _closed; }
    [[nodiscard]] const QString &birth() const { return _birth; }
    [[nodiscard]] int pendingCount() const { return static_cast<int>(_pending.size()); }
    [[nodiscard]] std::int64_t lastId() const { return _nextId; }

private:
    struct Pending {
        SceneWorldHostIdentity identity;
        std::string operation;
        async::SharedPromise<Json> result;
    };

    SceneWorldNativeTransport(async::Scheduler &scheduler, QString birth, Evaluate evaluate, Receiver receiver);
    void _settleReply(const Json &message);

    async::Scheduler *_scheduler;
    QString _birth;
    Evaluate _evaluate;
    Receiver _receiver;
    async::SharedPromise<void> _readySignal;
    std::map<std::int64_t, Pending> _pending;
    std::int64_t _nextId = 0;
    bool _closed = false;
};
