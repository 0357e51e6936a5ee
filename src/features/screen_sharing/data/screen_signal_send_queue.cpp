/*
 * Accepts outgoing signaling messages and decides, from epochs learned out of payloads, replies
 * and incoming events, whether each is still worth sending. send() checks and copies a message,
 * files it in _pending and in a lane or the probe slot, and calls startPumps. The pumps ask
 * isCurrent around each request, feed control and probe replies to observeContext, and end a send
 * through settle or settleFailed. Route, key and revoked epochs sit in three tables that raise()
 * moves upwards. reset() starts a new generation and forgets all of this; close() does the same
 * and refuses later sends.
 */
#include "features/screen_sharing/data/screen_signal_send_queue.h"

#include "base/async/scheduler.h"
#include "core/screen_sharing/screen_wire_readers.h"
#include "features/screen_sharing/data/screen_signal_send_queue_state.h"
#include "features/screen_sharing/domain/screen_signaling_exception.h"
#include "shared/json/json_parse.h"

#include <QRegularExpression>

#include <algorithm>

namespace screen_send_queue {

// Dumping a JSON array keeps the two ids apart whatever they contain: "a,b" with "c" and "a" with
// "b,c" give different keys, which plain joining with a comma would not.
std::string scopeKey(const std::string &shareId, const std::string &watchSessionId)
{
    return dumpJson(Json::array({shareId, watchSessionId}));
}

// Gives nothing when either id is absent or not a string. In the control lane such a message has
// no key and becomes a barrier.
std::optional<std::string> scopeKeyOf(const Json &object)
{
    const Json &share = screenField(object, "shareId");
    const Json &watch = screenField(object, "watchSessionId");
    if (!share.is_string() || !watch.is_string()) {
        return std::nullopt;
    }
    return scopeKey(share.get<std::string>(), watch.get<std::string>());
}

// Accepts 1 up to the largest safe integer. Zero is refused because valueOr0 uses it for "no epoch
// known".
std::optional<std::int64_t> epochOf(const Json &value)
{
    const auto number = screenIntegerValue(value);
    if (!number || *number < 1 || *number > kScreenMaxSafeInteger) {
        return std::nullopt;
    }
    return number;
}

// Sends with a local context fail with their own exception type, so callers can tell them from
// ordinary scope changes.
std::exception_ptr superseded(const ScreenQueuedSend &send)
{
    if (send.localContext) {
        return std::make_exception_ptr(ScreenMediaReadySuperseded());
    }
    return std::make_exception_ptr(ScreenScopeSuperseded());
}

std::exception_ptr codeError(const char *code)
{
    return std::make_exception_ptr(ScreenSignalingException(code));
}

// Both callbacks hold a copy of one promise, so the first input to settle completes the result. It
// does not tell which one it was; the lane loops rescan anyway.
async::SharedFuture<void> whenEither(const async::SharedFuture<void> &a, const async::SharedFuture<void> &b)
{
    async::SharedPromise<void> either;
    a.onSettled([either]() mutable { either.resolve(); });
    b.onSettled([either]() mutable { either.resolve(); });
    return either.future();
}

} // namespace screen_send_queue

using namespace screen_send_queue;

namespace {

// epochOf accepts nothing above this value. Stored as a scope's revoked epoch, it therefore rules
// out each route epoch that scope could still be given.
constexpr std::int64_t kLeftSession = kScreenMaxSafeInteger;

const QRegularExpression &reflexivePattern()
{
    // Compiled once, on first use. "typ" must be followed by srflx or prflx as a whole word, so
    // "typ srflx raddr" matches and "typ host" does not.
    static const QRegularExpression pattern(QStringLiteral(R"((?:^|\s)typ\s+(?:srflx|prflx)(?:\s|$))"));
    return pattern;
}

// One reflexive candidate marks the whole send, which sendIceBatch may then pick ahead of older
// ones.
bool hasReflexiveCandidate(const Json &candidates)
{
    for (const Json &entry : candidates) {
        const Json &line = screenField(entry, "candidate");
        if (line.is_string() && reflexivePattern().match(QString::fromStdString(line.get<std::string>())).hasMatch()) {
            return true;
        }
    }
    return false;
}

bool isString(const Json &object, std::string_view key)
{
    return screenField(object, key).is_string();
}

// An absent field and an empty string look the same here. Callers for which that matters also ask
// isString.
std::string textOf(const Json &object, std::string_view key)
{
    const Json &value = screenField(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// {shareId, watchSessionId, routeEpoch, keyEpoch} and nothing else.
bool validLocalContext(const Json &context)
{
    // isCurrent reads both epochs from the context without testing them, so it depends on this
    // check. The range is not checked: an epoch of 0 passes here, but later matches no table entry
    // and counts as superseded.
    return context.is_object() && context.size() == 4 && isString(context, "shareId")
        && isString(context, "watchSessionId") && screenIntegerValue(screenField(context, "routeEpoch"))
        && screenIntegerValue(screenField(context, "keyEpoch"));
}

// Ties candidates to an offer or answer of the same epochs and device. Candidates for route epoch
// 5 do not wait for an offer made under epoch 4.
bool sameSignalTarget(const Json &a, const Json &b)
{
    for (const char *key : {"shareId", "watchSessionId", "routeEpoch", "keyEpoch", "targetDeviceId"}) {
        if (screenField(a, key) != screenField(b, key)) {
            return false;
        }
    }
    return true;
}

} // namespace

// ---- epoch tables and signals ---------------------------------------------------------------------

std::shared_ptr<const std::int64_t> ScreenEpochTable::find(const std::string &key) const
{
    // Callers keep the returned pointer and later compare it by identity, not by value. That shows
    // whether the entry was replaced or erased in between, even if the number is the same again.
    for (const Entry &entry : _entries) {
        if (entry.key == key) {
            return entry.epoch;
        }
    }
    return nullptr;
}

// Zero lies below each valid epoch, so an unknown key never holds back a newer value.
std::int64_t ScreenEpochTable::valueOr0(const std::string &key) const
{
    const auto epoch = find(key);
    return epoch ? *epoch : 0;
}

void ScreenEpochTable::put(const std::string &key, const std::string &shareId, const std::string &watchSessionId,
                           std::int64_t value)
{
    // A fresh object on each put makes pointers captured earlier stop matching. An existing entry
    // keeps its place in the list, so raise() evicts by first insertion, not by last update.
    auto epoch = std::make_shared<const std::int64_t>(value);
    for (Entry &entry : _entries) {
        if (entry.key == key) {
            entry.epoch = std::move(epoch);
            return;
        }
    }
    _entries.push_back(Entry{key, shareId, watchSessionId, std::move(epoch)});
}

// Pointers handed out by find() stay valid after this, so a captured epoch can still be compared.
bool ScreenEpochTable::erase(const std::string &key)
{
    const auto found = std::find_if(_entries.begin(), _entries.end(), [&](const Entry &e) { return e.key == key; });
    if (found == _entries.end()) {
        return false;
    }
    _entries.erase(found);
    return true;
}

// Waiters share one promise until the next complete(). A completion with nobody waiting is not
// remembered, so callers must test their condition first and call this without suspending in
// between.
async::SharedFuture<void> ScreenQueueSignal::wait()
{
    if (!_promise) {
        _promise.emplace();
    }
    return _promise->future();
}

// The promise is taken out of the signal before it is resolved, so a wait() made in the meantime
// belongs to the next completion.
void ScreenQueueSignal::complete(async::Scheduler &scheduler)
{
    if (!_promise) {
        return;
    }
    // Waiters resume on the next turn, never inside the queue's own bookkeeping.
    scheduler.microtask([promise = *std::exchange(_promise, std::nullopt)]() mutable { promise.resolve(); });
}

// ---- the route scope ------------------------------------------------------------------------------

bool ScreenSignalingRouteScope::isCurrent() const
{
    // The scope holds the queue weakly. Once the queue is gone, the scope simply counts as stale.
    const auto queue = _queue.lock();
    return queue && queue->scopeIsCurrent(*this);
}

std::optional<std::int64_t> ScreenSignalingRouteScope::currentRouteEpoch() const
{
    // Reads the epoch known now, which may differ from the captured one. Empty when the queue is
    // gone or the epoch is unknown.
    const auto queue = _queue.lock();
    return queue ? queue->routeEpochOf(_scopeKey) : std::nullopt;
}

std::optional<std::int64_t> ScreenSignalingRouteScope::currentKeyEpoch() const
{
    // Key epochs belong to a share, not to a watch session, so the lookup uses the share id alone.
    const auto queue = _queue.lock();
    return queue ? queue->keyEpochOf(_shareId) : std::nullopt;
}

// ---- the queue ------------------------------------------------------------------------------------

ScreenSignalSendQueueState::ScreenSignalSendQueueState(std::shared_ptr<async::Scheduler> scheduler,
                                                       ScreenSignalTransport transport)
    : _scheduler(std::move(scheduler)), _transport(std::move(transport))
{
}

// Rejections come back as failed futures, and nothing is queued until all checks have passed. The
// message then gets its lane, key and dependency, and startPumps schedules the sending.
async::SharedFuture<Json> ScreenSignalSendQueueState::send(const QString &event, const Json &payload,
                                                           ScreenMediaReadyProof proof,
                                                           const std::optional<Json> &localContext)
{
    using Future = async::SharedFuture<Json>;
    if (_closed) {
        return Future::failed(codeError(kScreenShareSessionSuperseded));
    }
    // Dumping and parsing gives the queue its own copy, which later changes by the caller cannot
    // reach. The limit applies to the dumped bytes, and an oversized text is not parsed at all.
    const std::string text = dumpJson(payload);
    std::optional<Json> copy = text.size() <= ScreenSignalSendQueue::maxPayloadBytes ? tryParseJson(text) : std::nullopt;
    if (!copy || !copy->is_object()) {
        return Future::failed(codeError(kScreenShareSignalInvalid));
    }
    const std::string name = event.toStdString();
    const bool probe = name == "screen.route-state" && screenField(*copy, "initialProbe") == Json(true);
    // One probe at a time. Repeating the same payload while the first is unsettled joins its
    // future; a different one, or one that comes before drainProbe has cleared the slot, is rate
    // limited.
    if (probe && _probe) {
        if (!_probe->settled && dumpJson(_probe->payload) == dumpJson(*copy)) {
            return _probe->result.future();
        }
        return Future::failed(codeError(kScreenRateLimited));
    }
    // A local context goes with an empty screen.media-ready payload and nothing else. isCurrent
    // then judges the send by the context.
    if (localContext && (name != "screen.media-ready" || !copy->empty() || !validLocalContext(*localContext))) {
        return Future::failed(codeError(kScreenShareSignalInvalid));
    }
    const bool signal = name == "screen.signal";
    const bool ice = signal && screenField(*copy, "kind") == Json("ice");
    // An ICE send weighs as many units as it has candidates, other messages weigh one.
    // sendIceBatch reads this weight as the candidate count.
    int weight = 1;
    if (ice) {
        const Json &candidates = screenField(screenField(*copy, "payload"), "candidates");
        // A single send must fit into one batch by itself, as batches join sends but do not split
        // them: 8 candidates pass, 9 are refused.
        if (!candidates.is_array() || candidates.empty()
            || candidates.size() > static_cast<std::size_t>(ScreenSignalSendQueue::maxBatchCandidates)) {
            return Future::failed(codeError(kScreenShareSignalInvalid));
        }
        weight = static_cast<int>(candidates.size());
    }
    // ICE counts against both limits. The new weight is included, so reaching a limit exactly is
    // allowed. settleFailed gives the weight back.
    if (weight + _pendingWeight > ScreenSignalSendQueue::maxPendingWeight
        || (ice && weight + _pendingIceWeight > ScreenSignalSendQueue::maxPendingIceWeight)) {
        return Future::failed(codeError(kScreenShareSignalInvalid));
    }
    if (signal) {
        // Raising the epochs here makes older queued signals stale at once: after a signal with
        // route epoch 5, one of the same scope still waiting with 4 is superseded. It throws when
        // a full table has no entry to give up.
        try {
            rememberContext(*copy);
        } catch (...) {
            return Future::failed(std::current_exception());
        }
    }

    auto send = std::make_shared<ScreenQueuedSend>();
    send->generation = _generation;
    send->weight = weight;
    send->event = event;
    send->payload = *std::move(copy);
    send->ice = ice;
    send->probe = probe;
    send->proof = std::move(proof);
    send->localContext = localContext;
    send->scopeKey = scopeKeyOf(send->scope());
    if (ice) {
        // The payload with its candidates emptied, as text, so sendIceBatch can compare envelopes
        // with a string comparison.
        Json skeleton = send->payload;
        skeleton["payload"]["candidates"] = Json::array();
        send->skeleton = dumpJson(skeleton);
        send->reflexive = hasReflexiveCandidate(send->payload["payload"]["candidates"]);
        // ICE without a scope shares the key "null", which no scope key can equal because those
        // are dumped arrays.
        send->iceKey = send->scopeKey.value_or("null");
        if (send->scopeKey) {
            // The offer or answer may still be queued, in flight or settled. If it is settled, its
            // done signal lets the candidates pass at once, or its error fails them.
            const auto last = _lastOfferOrAnswer.find(*send->scopeKey);
            if (last != _lastOfferOrAnswer.end() && sameSignalTarget(last->second->payload, send->payload)) {
                send->dependency = last->second;
            }
        }
    }
    const bool offerOrAnswer = signal && (screenField(send->payload, "kind") == Json("offer")
                                          || screenField(send->payload, "kind") == Json("answer"));
    // Three elements, so this key never equals a two-element scope key. Reports of one watch
    // session stay in order among themselves but can go out beside its offers. Without a watch
    // session the report has no key and is a barrier.
    if (name == "screen.route-state" && isString(send->payload, "watchSessionId")) {
        const Json &share = screenField(send->payload, "shareId");
        send->controlKey = dumpJson(Json::array({"route-report", share.is_string() ? share : Json(nullptr),
                                                 screenField(send->payload, "watchSessionId")}));
    } else if (name == "screen.key-envelope" || offerOrAnswer) {
        // Key envelopes, offers and answers of one scope share a key, so they leave one at a time
        // in the order they were sent.
        send->controlKey = send->scopeKey;
    }
    if (name == "screen.key-envelope" && send->scopeKey) {
        // Null when no route epoch is known yet; isCurrent then skips the comparison.
        send->capturedRouteEpoch = _routeEpochs.find(*send->scopeKey);
    }

    // _pending holds each unsettled send, also after a pump has taken it out of its lane. That is
    // how reset() and viewer-left reach messages already on the wire.
    _pending.push_back(send);
    _pendingWeight += weight;
    if (ice) {
        _pendingIceWeight += weight;
        _ice.push_back(send);
    } else if (probe) {
        _probe = send;
    } else {
        _control.push_back(send);
        if (offerOrAnswer && send->scopeKey) {
            // Kept after the send has settled, because later candidates still need its outcome.
            _lastOfferOrAnswer[*send->scopeKey] = send;
        }
    }
    startPumps();
    return send->result.future();
}

// Nothing is recorded without a share id and a valid key epoch, even if the route epoch is fine.
// The key epoch is stored under the share id, the route epoch under the scope key.
void ScreenSignalSendQueueState::rememberContext(const Json &object)
{
    const Json &share = screenField(object, "shareId");
    const auto keyEpoch = epochOf(screenField(object, "keyEpoch"));
    if (!share.is_string() || !keyEpoch) {
        return;
    }
    const std::string shareId = share.get<std::string>();
    raise(_keyEpochs, shareId, shareId, std::string(), *keyEpoch);
    const Json &watch = screenField(object, "watchSessionId");
    const auto routeEpoch = epochOf(screenField(object, "routeEpoch"));
    if (watch.is_string() && routeEpoch) {
        const std::string watchSessionId = watch.get<std::string>();
        raise(_routeEpochs, scopeKey(shareId, watchSessionId), shareId, watchSessionId, *routeEpoch);
    }
}

// Tells whether an unsettled send still needs the entry. The table's address decides the
// comparison: key epochs go by share id, the other tables by scope key.
bool ScreenSignalSendQueueState::referenced(const ScreenEpochTable &table, const ScreenEpochTable::Entry &entry) const
{
    const bool byShare = &table == &_keyEpochs;
    return std::any_of(_pending.begin(), _pending.end(), [&](const ScreenSendPtr &send) {
        if (byShare) {
            return textOf(send->scope(), "shareId") == entry.shareId && isString(send->scope(), "shareId");
        }
        return send->scopeKey == entry.key;
    });
}

// Moves an epoch upwards: with 5 stored, 4 changes nothing and 6 replaces it. An equal value does
// not replace the entry either, so pointers captured by scopes and key envelopes keep matching.
void ScreenSignalSendQueueState::raise(ScreenEpochTable &table, const std::string &key, const std::string &shareId,
                                       const std::string &watchSessionId, std::int64_t value)
{
    if (!table.contains(key) && table.size() >= ScreenSignalSendQueue::maxEpochKeys) {
        const auto &entries = table.entries();
        // A new key in a full table pushes out the oldest entry that no pending send refers to. If
        // all are in use it throws, rather than drop an epoch that a queued message is judged by.
        const auto evicted = std::find_if(entries.begin(), entries.end(),
                                          [&](const ScreenEpochTable::Entry &entry) { return !referenced(table, entry); });
        if (evicted == entries.end()) {
            throw ScreenSignalingException(kScreenShareSignalInvalid);
        }
        // Copied because erase() destroys the entry that holds it.
        const std::string evictedKey = evicted->key;
        table.erase(evictedKey);
        // _lastOfferOrAnswer is keyed by scope like the route and revoked tables. Key epochs are
        // keyed by share id, so they have no counterpart there.
        if (&table != &_keyEpochs) {
            _lastOfferOrAnswer.erase(evictedKey);
        }
    }
    if (table.valueOr0(key) < value) {
        table.put(key, shareId, watchSessionId, value);
    }
}

// Takes incoming events as well as replies to control and probe sends; for a reply, the event is
// the name of the message sent.
void ScreenSignalSendQueueState::observeContext(const QString &event, const Json &data)
{
    const std::string name = event.toStdString();
    const Json &code = screenField(data, "code");
    // Halting blocks key envelopes and makes route scopes stale until the next reset(). Rate
    // limiting, or an error without a string code, does not halt.
    if (name == "screen.role-revoked" || (name == "screen.error" && code.is_string() && code != Json(kScreenRateLimited))) {
        _halted = true;
    }
    if (name == "screen.viewer-left") {
        const Json &watch = screenField(data, "watchSessionId");
        const Json &share = screenField(data, "shareId");
        if (watch.is_string()) {
            const std::string watchSessionId = watch.get<std::string>();
            const bool byShare = share.is_string();
            const std::string shareId = byShare ? share.get<std::string>() : std::string();
            // Without a share id in the event, the watch session is matched in all shares.
            const auto matches = [&](const std::string &s, const std::string &w) {
                return w == watchSessionId && (!byShare || s == shareId);
            };
            // Iterates over a copy, since settling removes the send from _pending.
            for (const ScreenSendPtr &send : std::vector<ScreenSendPtr>(_pending)) {
                const Json &scope = send->scope();
                if (isString(scope, "watchSessionId")
                    && matches(textOf(scope, "shareId"), textOf(scope, "watchSessionId"))
                    && (!byShare || isString(scope, "shareId"))) {
                    settleSuperseded(send);
                }
            }
            // Collected first with their own strings, because the loop below changes the tables
            // and the map they come from. A scope may appear several times; repeating the steps
            // has no further effect.
            std::vector<std::pair<std::string, std::pair<std::string, std::string>>> scopes;
            for (const ScreenEpochTable *table : {&_routeEpochs, &_revokedEpochs}) {
                for (const auto &entry : table->entries()) {
                    scopes.push_back({entry.key, {entry.shareId, entry.watchSessionId}});
                }
            }
            for (const auto &[key, send] : _lastOfferOrAnswer) {
                scopes.push_back({key, {textOf(send->payload, "shareId"), textOf(send->payload, "watchSessionId")}});
            }
            for (const auto &[key, parts] : scopes) {
                if (matches(parts.first, parts.second)) {
                    _routeEpochs.erase(key);
                    raise(_revokedEpochs, key, parts.first, parts.second, kLeftSession);
                    _lastOfferOrAnswer.erase(key);
                }
            }
            // Marks the scope as left even when nothing was known about it, so a signal sent for
            // it later is refused.
            if (byShare) {
                raise(_revokedEpochs, scopeKey(shareId, watchSessionId), shareId, watchSessionId, kLeftSession);
            }
        }
    } else if (name == "screen.route-assigned" || name == "screen.key-envelope"
               || name == "screen.key-rotation-required") {
        rememberContext(data);
    } else if (name == "screen.route-revoked") {
        // The revoked epoch and lower ones stop counting: after a revocation of 5, signals with 5
        // are stale and signals with 6 pass. Without a valid epoch or scope the event is ignored.
        const auto routeEpoch = epochOf(screenField(data, "routeEpoch"));
        if (const auto key = scopeKeyOf(data); routeEpoch && key) {
            raise(_revokedEpochs, *key, textOf(data, "shareId"), textOf(data, "watchSessionId"), *routeEpoch);
        }
    }
    // Read for each event name, so a reply that carries assignments raises the epochs too.
    const Json &assignment = screenField(data, "assignment");
    if (assignment.is_object()) {
        rememberContext(assignment);
    }
    const Json &assignments = screenField(data, "assignments");
    if (assignments.is_array()) {
        for (const Json &entry : assignments) {
            if (entry.is_object()) {
                rememberContext(entry);
            }
        }
    }
}

// Rules out closed, older-generation and settled sends first, then applies the rules of the event;
// events without rules stay current. Pumps call it several times per send, because each suspension
// can change the answer.
bool ScreenSignalSendQueueState::isCurrent(const ScreenQueuedSend &send) const
{
    if (_closed || send.generation != _generation || send.settled) {
        return false;
    }
    const std::string &name = send.event.toStdString();
    if (send.localContext) {
        const Json &context = *send.localContext;
        bool proven = false;
        // The proof is called on each check, so it must bear repeated calls. A missing, false or
        // throwing proof counts as not proven.
        try {
            proven = send.proof && send.proof();
        } catch (...) {
            proven = false;
        }
        const std::string key = *send.scopeKey;
        const auto routeEpoch = _routeEpochs.find(key);
        const auto keyEpoch = _keyEpochs.find(textOf(context, "shareId"));
        const auto contextRoute = screenIntegerValue(context["routeEpoch"]);
        const auto contextKey = screenIntegerValue(context["keyEpoch"]);
        // Both epochs must equal the known ones, not just be recent enough, and the route must lie
        // above the revoked epoch.
        return proven && routeEpoch && *routeEpoch == *contextRoute && keyEpoch && *keyEpoch == *contextKey
            && _revokedEpochs.valueOr0(key) < *contextRoute;
    }
    const Json &payload = send.payload;
    if (name == "screen.key-envelope") {
        if (_halted || !send.scopeKey) {
            return false;
        }
        // Compares pointers: a route epoch replaced or erased since send() makes the envelope
        // stale.
        if (send.capturedRouteEpoch && _routeEpochs.find(*send.scopeKey) != send.capturedRouteEpoch) {
            return false;
        }
        const auto keyEpoch = epochOf(screenField(payload, "keyEpoch"));
        const auto current = _keyEpochs.find(textOf(payload, "shareId"));
        // The key epoch must be the current one: an envelope for 3 is stale once 4 is known. An
        // ordinary route revocation does not stop it; a session marked as left does.
        return isString(payload, "shareId") && keyEpoch && current && *current == *keyEpoch
            && _revokedEpochs.valueOr0(*send.scopeKey) < kLeftSession;
    }
    if (name == "screen.route-state") {
        const auto routeEpoch = screenIntegerValue(screenField(payload, "routeEpoch"));
        if (!routeEpoch) {
            return true;
        }
        const Json &watch = screenField(payload, "watchSessionId");
        // A report is outdated when a higher route epoch is known for its watch session in any
        // share. An equal epoch is still current, and a report without one is not judged at all.
        return std::none_of(_routeEpochs.entries().begin(), _routeEpochs.entries().end(), [&](const auto &entry) {
            return watch.is_string() && entry.watchSessionId == watch.get<std::string>() && *entry.epoch > *routeEpoch;
        });
    }
    if (name == "screen.signal") {
        const auto routeEpoch = screenIntegerValue(screenField(payload, "routeEpoch"));
        const auto keyEpoch = screenIntegerValue(screenField(payload, "keyEpoch"));
        if (!send.scopeKey || !routeEpoch || !keyEpoch) {
            return false;
        }
        // With 5 as the known route epoch and 4 revoked, a signal with 5 or more passes. Once 5 is
        // revoked it takes at least 6.
        return *routeEpoch >= _routeEpochs.valueOr0(*send.scopeKey) && *routeEpoch > _revokedEpochs.valueOr0(*send.scopeKey)
            && *keyEpoch >= _keyEpochs.valueOr0(textOf(payload, "shareId"));
    }
    return true;
}

void ScreenSignalSendQueueState::settle(const ScreenSendPtr &send, const Json &value)
{
    if (send->settled) {
        return;
    }
    // A null error does the bookkeeping without rejecting, which leaves the result open for the
    // value scheduled below. The settled test above must come first, since this call sets the
    // flag.
    settleFailed(send, nullptr);
    _scheduler->microtask([result = send->result, value]() mutable { result.resolve(value); });
}

// Both outcomes end here. The settled flag makes a second call harmless, so the weight is given
// back once. The send may still sit in a lane afterwards; dropSettled removes it from there.
void ScreenSignalSendQueueState::settleFailed(const ScreenSendPtr &send, std::exception_ptr error)
{
    if (send->settled) {
        return;
    }
    send->settled = true;
    send->error = error;
    _pending.erase(std::remove(_pending.begin(), _pending.end(), send), _pending.end());
    _pendingWeight -= send->weight;
    if (send->ice) {
        _pendingIceWeight -= send->weight;
    }
    // The done signal and the caller's future complete on the next turn, outside this bookkeeping.
    _scheduler->microtask([done = send->done, result = send->result, error]() mutable {
        done.resolve();
        if (error) {
            result.reject(error);
        }
    });
}

void ScreenSignalSendQueueState::settleSuperseded(const ScreenSendPtr &send)
{
    settleFailed(send, superseded(*send));
}

void ScreenSignalSendQueueState::dropSettled(std::deque<ScreenSendPtr> &lane)
{
    lane.erase(std::remove_if(lane.begin(), lane.end(), [](const ScreenSendPtr &send) { return send->settled; }),
               lane.end());
}

ScreenSignalingRouteScope ScreenSignalSendQueueState::captureRouteScope(std::int64_t keyEpoch, std::int64_t routeEpoch,
                                                                        const QString &shareId,
                                                                        const QString &watchSessionId) const
{
    // Nothing is checked here. An unknown epoch leaves a null pointer, and such a scope is never
    // current.
    ScreenSignalingRouteScope scope;
    scope._queue = weak_from_this();
    scope._generation = _generation;
    scope._shareId = shareId.toStdString();
    scope._scopeKey = scopeKey(scope._shareId, watchSessionId.toStdString());
    scope._routeEpoch = _routeEpochs.find(scope._scopeKey);
    scope._keyEpoch = _keyEpochs.find(scope._shareId);
    scope._expectedRouteEpoch = routeEpoch;
    scope._expectedKeyEpoch = keyEpoch;
    return scope;
}

bool ScreenSignalSendQueueState::scopeIsCurrent(const ScreenSignalingRouteScope &scope) const
{
    // The pointers must be the very objects captured. If viewer-left erased epoch 5 and a later
    // event brought 5 back, the number matches but the object does not, and the old scope stays
    // stale.
    return !_closed && !_halted && scope._generation == _generation && scope._routeEpoch && scope._keyEpoch
        && _routeEpochs.find(scope._scopeKey) == scope._routeEpoch && _keyEpochs.find(scope._shareId) == scope._keyEpoch
        && *scope._routeEpoch == scope._expectedRouteEpoch && *scope._keyEpoch == scope._expectedKeyEpoch
        && _revokedEpochs.valueOr0(scope._scopeKey) < scope._expectedRouteEpoch;
}

std::optional<std::int64_t> ScreenSignalSendQueueState::routeEpochOf(const std::string &scopeKey) const
{
    const auto epoch = _routeEpochs.find(scopeKey);
    return epoch ? std::optional<std::int64_t>(*epoch) : std::nullopt;
}

std::optional<std::int64_t> ScreenSignalSendQueueState::keyEpochOf(const std::string &shareId) const
{
    const auto epoch = _keyEpochs.find(shareId);
    return epoch ? std::optional<std::int64_t>(*epoch) : std::nullopt;
}

void ScreenSignalSendQueueState::reset()
{
    // Raised first, so loops and waiters woken below find themselves outdated when they resume.
    // Calls already on the wire keep their slots until they return, so the wire limit also holds
    // across generations.
    ++_generation;
    _controlWake.complete(*_scheduler);
    _iceWake.complete(*_scheduler);
    _wireSlot.complete(*_scheduler);
    _halted = false;
    // Settled from a copy, since each call shrinks _pending. This includes messages on the wire,
    // whose late replies then change nothing.
    for (const ScreenSendPtr &send : std::vector<ScreenSendPtr>(_pending)) {
        settleSuperseded(send);
    }
    _control.clear();
    _ice.clear();
    _probe.reset();
    _lastOfferOrAnswer.clear();
    _routeEpochs.clear();
    _keyEpochs.clear();
    _revokedEpochs.clear();
    // Cleared so the next send starts new loops, even while old ones still wait for their last
    // requests.
    _controlMarker.reset();
    _iceMarker.reset();
    _probeMarker.reset();
}

void ScreenSignalSendQueueState::close()
{
    // Set before reset(), so that resumed loops end without restarting. Closing again does no
    // harm.
    _closed = true;
    reset();
}

// ---- the public face ------------------------------------------------------------------------------

ScreenSignalSendQueue::ScreenSignalSendQueue(std::shared_ptr<async::Scheduler> scheduler, ScreenSignalTransport transport)
    : _state(std::make_shared<ScreenSignalSendQueueState>(std::move(scheduler), std::move(transport)))
{
}

ScreenSignalSendQueue::~ScreenSignalSendQueue()
{
    // Ends the lane loops: they hold the state until they see the queue closed.
    _state->close();
}

async::SharedFuture<Json> ScreenSignalSendQueue::send(const QString &event, const Json &payload,
                                                      ScreenMediaReadyProof proof, const std::optional<Json> &localContext)
{
    return _state->send(event, payload, std::move(proof), localContext);
}

// Can throw ScreenSignalingException when an epoch table is full and pending sends need all its
// entries.
void ScreenSignalSendQueue::observeContext(const QString &event, const Json &data)
{
    _state->observeContext(event, data);
}

ScreenSignalingRouteScope ScreenSignalSendQueue::captureRouteScope(std::int64_t keyEpoch, std::int64_t routeEpoch,
                                                                   const QString &shareId,
                                                                   const QString &watchSessionId) const
{
    return _state->captureRouteScope(keyEpoch, routeEpoch, shareId, watchSessionId);
}

// Fails what is pending, after which the queue takes new messages at once.
void ScreenSignalSendQueue::reset()
{
    _state->reset();
}

// Final, unlike reset(): later sends fail straight away.
void ScreenSignalSendQueue::close()
{
    _state->close();
}

int ScreenSignalSendQueue::pendingWeight() const
{
    return _state->pendingWeight();
}

int ScreenSignalSendQueue::wireRequestsInFlight() const
{
    return _state->wireRequestsInFlight();
}
