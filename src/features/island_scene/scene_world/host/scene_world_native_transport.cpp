/*
 * Sends commands to the page as script text and hands each reply to the coroutine that waits for
 * it. call() files a promise in _pending under a new id, has the page run the dispatch script, and
 * suspends until both the evaluation and the reply are in. receive() drops messages with a foreign
 * birth and passes replies to _settleReply(), which settles the filed promise. call() removes its
 * own entry once it resumes, while close() takes the whole map and rejects what is still open.
 * Callers await initialize() and ready() before the first command, since call() does not check
 * that the page is ready.
 */
#include "features/island_scene/scene_world/host/scene_world_native_transport.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/text/whole_text_pattern.h"


namespace {

// Settles with the reply once both the evaluation and the reply succeeded; the first failure of
// either settles it at once.
async::SharedFuture<Json> bothOf(async::SharedFuture<void> evaluation, async::SharedFuture<Json> reply)
{
    async::SharedPromise<Json> both;
    auto settle = [both, evaluation, reply]() mutable {
        // Runs for both futures, so the second settlement must find the result already decided and
        // leave it alone.
        if (both.isSettled()) {
            return;
        }
        // Tested first, so a failed evaluation wins when both have failed. A reply that succeeds
        // before its evaluation finishes matches no branch and waits for the second call.
        if (evaluation.isReady() && evaluation.hasFailed()) {
            both.reject(evaluation.failure());
        } else if (reply.isReady() && reply.hasFailed()) {
            both.reject(reply.failure());
        } else if (evaluation.isReady() && reply.isReady()) {
            both.resolve(reply.result());
        }
    };
    evaluation.onSettled(settle);
    reply.onSettled(settle);
    return both.future();
}

} // namespace

SceneWorldNativeTransport::SceneWorldNativeTransport(async::Scheduler &scheduler, QString birth, Evaluate evaluate,
                                                     Receiver receiver)
    : _scheduler(&scheduler), _birth(std::move(birth)), _evaluate(std::move(evaluate)), _receiver(std::move(receiver))
{
}

std::shared_ptr<SceneWorldNativeTransport> SceneWorldNativeTransport::forHost(async::Scheduler &scheduler, QString birth,
                                                                              const QString &channelId,
                                                                              Evaluate evaluate, Receiver receiver)
{
    // The channel id is only validated here; the transport does not keep it.
    static const WholeTextPattern pattern(u"[a-zA-Z0-9_-]{1,128}");
    if (!pattern.matches(channelId)) {
        throw FormatError("SCENE_NATIVE_CHANNEL_ID");
    }
    return std::shared_ptr<SceneWorldNativeTransport>(
        new SceneWorldNativeTransport(scheduler, std::move(birth), std::move(evaluate), std::move(receiver)));
}

QCoro::Task<void> SceneWorldNativeTransport::initialize()
{
    auto self = shared_from_this();
    const Json init{{"birth", _birth.toStdString()}};
    auto evaluating = async::invokeTask(_evaluate, QStringLiteral("window.VantrelNativeScene.initialize(%1);")
                                                       .arg(QString::fromStdString(dumpJson(init))));
    co_await async::withTimeout(*_scheduler, std::move(evaluating), evaluateTimeout);
}

QCoro::Task<void> SceneWorldNativeTransport::ready()
{
    // Keeps the transport alive while the coroutine is suspended, even if its owner lets go.
    auto self = shared_from_this();
    co_await async::withTimeout(*_scheduler, _readySignal.future(), readyTimeout);
}

QCoro::Task<Json> SceneWorldNativeTransport::call(QString operation, SceneWorldHostIdentity identity, Json payload,
                                                  std::chrono::milliseconds replyTimeout)
{
    auto self = shared_from_this();
    // Entries count until their call() resumes, settled or not; with 64 in the map the next
    // command is refused before it takes an id.
    if (_closed || _pending.size() >= static_cast<std::size_t>(maxPending)) {
        throw StateError("SCENE_NATIVE_TRANSPORT_UNAVAILABLE");
    }
    const std::int64_t id = ++_nextId;
    Json envelope = Json::object();
    envelope["birth"] = _birth.toStdString();
    envelope["id"] = id;
    envelope["identity"] = nativeSceneIdentity(identity);
    envelope["operation"] = operation.toStdString();
    // A payload that is not an object, null included, goes out as an empty object.
    envelope["payload"] = payload.is_object() ? std::move(payload) : Json::object();
    const std::string text = dumpJson(envelope);
    // Measured in bytes of the whole envelope, so 16777216 still passes. A refusal uses up the id
    // but leaves no pending entry.
    if (text.size() > messageBudget) {
        throw FormatError("SCENE_NATIVE_MESSAGE_BUDGET");
    }
    async::SharedPromise<Json> result;
    // Filed before the script runs, because the page may reply while the evaluation is still in
    // progress.
    _pending.emplace(id, Pending{std::move(identity), operation.toStdString(), result});

    auto evaluating = async::invokeTask(_evaluate, QStringLiteral("window.VantrelNativeScene.dispatch(%1);")
                                                       .arg(QString::fromStdString(text)));
    const auto evaluation = async::withTimeout(*_scheduler, std::move(evaluating), evaluateTimeout);
    // Both limits run from the same moment. With a 15 s reply limit, an evaluation that takes 2 s
    // leaves 13 s for the reply, and one still running at 5 s fails the command.
    const auto reply = async::withTimeout(*_scheduler, result.future(), replyTimeout);
    // Captures a failure as a value, so the entry is removed before the error is rethrown.
    auto outcome = co_await async::attempt(bothOf(evaluation, reply));
    if (outcome.failed() && !result.isSettled()) {
        // Ends the reply wait that a failed evaluation or a timeout left open; the null never
        // reaches the caller, who gets the error.
        result.resolve(Json());
    }
    // Does nothing after close(), which has already emptied the map. From here a late reply finds
    // no entry and is ignored.
    _pending.erase(id);
    if (outcome.failed()) {
        std::rethrow_exception(outcome.error());
    }
    co_return outcome.value();
}

void SceneWorldNativeTransport::receive(const QString &text)
{
    if (_closed || text.size() > static_cast<qsizetype>(messageBudget)) {
        return;
    }
    if (auto message = tryParseJson(text.toStdString())) {
        receive(*message);
    }
}

void SceneWorldNativeTransport::receive(const Json &message)
{
    if (_closed || !message.is_object()) {
        return;
    }
    const auto birth = message.find("birth");
    if (birth == message.end() || !birth->is_string() || birth->get<std::string>() != _birth.toStdString()) {
        return;
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        return;
    }
    const std::string kind = type->get<std::string>();
    if (kind == "ready") {
        if (!_readySignal.isSettled()) {
            _readySignal.resolve();
        }
    } else if (kind == "event" || kind == "publication") {
        if (_receiver) {
            _receiver(message);
        }
    } else if (kind == "reply") {
        _settleReply(message);
    }
}

void SceneWorldNativeTransport::_settleReply(const Json &message)
{
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) {
        return;
    }
    const auto entry = _pending.find(id->get<std::int64_t>());
    // A repeated reply can arrive before call() has resumed and erased the entry; the first one
    // stands.
    if (entry == _pending.end() || entry->second.result.isSettled()) {
        return;
    }
    const auto operation = message.find("operation");
    if (operation == message.end() || !operation->is_string() || operation->get<std::string>() != entry->second.operation) {
        return;
    }
    const auto identity = message.find("identity");
    // A mismatch leaves the command pending, so a correct reply can still settle it before its
    // timeout.
    if (identity == message.end() || !nativeSceneIdentityMatches(*identity, entry->second.identity)) {
        return;
    }
    const auto ok = message.find("ok");
    if (ok == message.end() || !ok->is_boolean()) {
        return; // left open: the command times out
    }
    // A copy of the promise, so settling does not depend on the map entry, which call() erases
    // when it resumes.
    async::SharedPromise<Json> result = entry->second.result;
    if (ok->get<bool>()) {
        const auto value = message.find("value");
        result.resolve(value == message.end() ? Json() : *value);
    } else {
        result.reject(std::make_exception_ptr(StateError("SCENE_NATIVE_COMMAND_FAILED")));
    }
}

void SceneWorldNativeTransport::close()
{
    if (_closed) {
        return;
    }
    _closed = true;
    if (!_readySignal.isSettled()) {
        // Waiters complete normally instead of failing, so after ready() only isClosed() tells a
        // closed transport from a ready page.
        _readySignal.resolve();
    }
    // Rejecting can resume a call() that erases from _pending; looping over a separate map keeps
    // the iteration valid.
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &[id, entry] : pending) {
        if (!entry.result.isSettled()) {
            entry.result.reject(std::make_exception_ptr(StateError("SCENE_NATIVE_TRANSPORT_RETIRED")));
        }
    }
}
