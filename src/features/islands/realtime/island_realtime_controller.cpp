/*
 * Turns realtime events into refresh requests and direct callbacks for one island. An event is
 * first filtered by island, then its revision is shown to the snapshot recovery coordinator, whose
 * answer decides between ignoring it, refreshing a fixed recovery set, or going on to the direct
 * callbacks and the event table. Connection changes take a separate path that requests recovery
 * after a reconnection. Subscribing waits for a microtask after construction, and dispose ends
 * both paths and drops the channels.
 */
#include "features/islands/realtime/island_realtime_controller.h"

#include "base/async/scheduler.h"
#include "base/log/safe_debug_log.h"
#include "core/realtime/realtime_channel.h"
#include "core/realtime/realtime_service.h"
#include "features/islands/domain/scene_version_refresh_policy.h"
#include "features/islands/recovery/island_snapshot_recovery_coordinator.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"
#include "shared/text/whole_text_pattern.h"

#include <QHash>

namespace {

using T = IslandRefreshTarget;

// Maps an event name to the data it makes stale. The table is built on first use and shared by all
// controllers, so it must not be changed through a caller; refreshTargetsForEvent hands out
// copies.
const QHash<QString, IslandRefreshTargetSet> &eventTable()
{
    static const QHash<QString, IslandRefreshTargetSet> table = [] {
        QHash<QString, IslandRefreshTargetSet> rows;
        // Inserting a name again replaces its earlier targets, so a name belongs in one row only.
        const auto row = [&rows](std::initializer_list<const char *> names, IslandRefreshTargetSet targets) {
            for (const char *name : names) {
                rows.insert(QString::fromLatin1(name), targets);
            }
        };
        row({"island.created", "island.updated", "island.archived"},
            {T::currentUser, T::archipelago, T::islandMap, T::members, T::visualState, T::sceneBundle, T::activities});
        row({"island.share_link.accepted"}, {T::members, T::activities, T::islandMap});
        row({"island.connection.created"}, {T::archipelago, T::islandMap});
        row({"island.growth.signature.formed"}, {T::growth});
        row({"island.ownership.transferred"}, {T::currentUser, T::members, T::archipelago, T::islandMap, T::activities});
        row({"member.joined", "member.left", "member.role.updated"}, {T::members, T::activities, T::islandMap});
        row({"member.profile.updated"}, {T::members, T::voiceRooms, T::sceneBundle, T::activities});
        row({"member.presence.updated"}, {T::members});
        row({"user.default-island.updated"}, {T::currentUser, T::archipelago, T::islandMap, T::activities});
        row({"voiceRoom.opened", "voiceRoom.closed", "voiceRoom.participant.joined", "voiceRoom.participant.left"},
            {T::sceneBundle, T::voiceRooms, T::members, T::activities, T::islandMap});
        row({"voiceRoom.updated"}, {T::sceneBundle, T::voiceRooms, T::members, T::activities});
        row({"voiceRoom.participant.updated", "voiceRoom.participant.globalMuteUpdated"},
            {T::sceneBundle, T::voiceRooms, T::members});
        row({"voiceRoom.participant.moved"}, {T::sceneBundle, T::voiceRooms, T::members, T::islandMap});
        row({"voiceBubble.created", "voiceBubble.archived", "voiceBubble.restored", "voiceBubble.lighted"},
            {T::voiceBubbles, T::activities, T::islandMap});
        // Used only when the direct text chat callback is unset or throws; otherwise _handleEvent
        // stops before these targets are enqueued.
        row({"textChat.message.created", "textChat.message.archived"}, {T::textChat});
        row({"musicRoom.track.created", "musicRoom.track.archived"}, {T::musicRoom});
        row({"buildProposal.created", "buildProposal.voted", "buildProposal.approved", "buildProposal.rejected"},
            {T::buildProposals, T::activities});
        row({"island.scene.patch.created", "island.scene.patch.approved", "island.scene.patch.rejected"},
            {T::scenePatches, T::activities});
        row({"buildProposal.applied", "building.placed", "building.updated", "building.archived", "decoration.placed",
             "decoration.updated", "decoration.archived", "island.scene.patch.committed",
             "island.scene.version.restored"},
            {T::sceneBundle, T::islandMap, T::visualState, T::scenePatches, T::buildProposals, T::activities});
        return rows;
    }();
    return table;
}

// Matches the exact upper-case spelling. Anything else gives no value, which makes
// parseGrowthSignatureHint reject the whole hint.
std::optional<IslandGrowthStage> growthStage(const Json &value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto &text = value.get_ref<const std::string &>();
    if (text == "BUDDING") return IslandGrowthStage::budding;
    if (text == "GROWING") return IslandGrowthStage::growing;
    if (text == "THRIVING") return IslandGrowthStage::thriving;
    if (text == "FLOURISHING") return IslandGrowthStage::flourishing;
    return std::nullopt;
}

std::optional<IslandGrowthSignatureKind> growthSignatureKind(const Json &value)
{
    if (!value.is_string()) {
        return std::nullopt;
    }
    const auto &text = value.get_ref<const std::string &>();
    if (text == "RESONANCE") return IslandGrowthSignatureKind::resonance;
    if (text == "CO_CREATION") return IslandGrowthSignatureKind::coCreation;
    if (text == "HOMECOMING") return IslandGrowthSignatureKind::homecoming;
    return std::nullopt;
}

} // namespace

// Requested in place of an event's own targets when the coordinator answers recover, and alongside
// requestRecovery after a reconnection. Members, voice rooms and the scene bundle, among others,
// are not in it.
IslandRefreshTargetSet IslandRealtimeController::uncoveredTargets()
{
    return {T::textChat, T::musicRoom, T::archipelago, T::islandMap, T::currentUser, T::growth};
}

// No value means the name is unknown, and _handleEvent then enqueues nothing unless recovery is
// due.
std::optional<IslandRefreshTargetSet> IslandRealtimeController::refreshTargetsForEvent(const QString &name)
{
    const auto it = eventTable().constFind(name);
    if (it == eventTable().cend()) {
        return std::nullopt;
    }
    return *it; // a copy: callers may change it
}

// Accepts an object with exactly these three keys, so an extra or missing key rejects it. GROWING,
// RESONANCE and a null secondary kind give a hint without a secondary; GROWING with RESONANCE
// twice gives none.
std::optional<IslandGrowthSignatureFormedHint> IslandRealtimeController::parseGrowthSignatureHint(const Json &data)
{
    if (!data.is_object() || data.size() != 3 || !data.contains("milestoneStage") || !data.contains("primaryKind") ||
        !data.contains("secondaryKind")) {
        return std::nullopt;
    }
    const auto stage = growthStage(data.at("milestoneStage"));
    const auto primary = growthSignatureKind(data.at("primaryKind"));
    if (!stage || !primary) {
        return std::nullopt;
    }
    std::optional<IslandGrowthSignatureKind> secondary;
    // Null is the one way to say there is no secondary kind. An unknown kind rejects the hint
    // instead of being treated as absent.
    if (const Json &value = data.at("secondaryKind"); !value.is_null()) {
        secondary = growthSignatureKind(value);
        if (!secondary || *secondary == *primary) {
            return std::nullopt;
        }
    }
    return IslandGrowthSignatureFormedHint{*stage, *primary, secondary};
}

IslandRealtimeController::IslandRealtimeController(Dependencies dependencies, async::Scheduler &scheduler,
                                                   QObject *parent)
    : QObject(parent), _d(std::move(dependencies))
{
    // A connection already up (another island's controller, or this island's before a rebuild)
    // is this controller's first: only a later return to connected is a reconnection.
    if (_d.realtimeService->status() == RealtimeConnectionStatus::connected) {
        _hasConnectedBefore = true;
        _lastRealtimeStatus = RealtimeConnectionStatus::connected;
    }
    _eventConnection = connect(_d.realtimeService.get(), &RealtimeService::eventReceived, this,
                               &IslandRealtimeController::_handleEvent);
    _statusConnection = connect(_d.realtimeService.get(), &RealtimeService::changed, this,
                                &IslandRealtimeController::_relayRealtimeState);
    // committedRevision is read from the coordinator, so a change there is announced as a change
    // of this controller.
    _recoveryConnection = connect(_d.snapshotRecovery.get(), &IslandSnapshotRecoveryCoordinator::changed, this, [this] {
        if (!_disposed) {
            emit changed();
        }
    });
    // Subscribing is put off until after construction. The guarded pointer covers a controller
    // destroyed before the microtask runs, and _start itself checks for one that was disposed but
    // still exists.
    QPointer<IslandRealtimeController> self(this);
    scheduler.microtask([self] {
        if (self) {
            self->_start();
        }
    });
}

IslandRealtimeController::~IslandRealtimeController()
{
    dispose();
}

QString IslandRealtimeController::_userChannel() const
{
    return RealtimeChannel::user(_d.userId).name;
}

QString IslandRealtimeController::_islandChannel() const
{
    return RealtimeChannel::island(_d.islandId).name;
}

void IslandRealtimeController::_start()
{
    if (_disposed) {
        return;
    }
    // Records that there are subscriptions to give back; dispose leaves the channels alone if this
    // point was never reached.
    _subscribed = true;
    _d.realtimeService->subscribe(_userChannel());
    _d.realtimeService->subscribe(_islandChannel());
    // The result is not awaited here; progress of the connection arrives through the service's
    // changed signal.
    auto started = _d.realtimeService->start();
}

// May be called more than once, and the destructor calls it again. The flag is set first, so a
// handler reached during the teardown returns at once.
void IslandRealtimeController::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    disconnect(_eventConnection);
    disconnect(_statusConnection);
    disconnect(_recoveryConnection);
    if (_subscribed) {
        _d.realtimeService->unsubscribe(_userChannel());
        _d.realtimeService->unsubscribe(_islandChannel());
    }
}

std::optional<qint64> IslandRealtimeController::committedRevision() const
{
    return _d.snapshotRecovery->appliedRevision();
}

// Missing data, a non-string id and an empty id all give no value, which compares unequal to any
// user id.
std::optional<QString> IslandRealtimeController::_eventUserId(const std::optional<Json> &data) const
{
    if (!data || !data->is_object()) {
        return std::nullopt;
    }
    const auto it = data->find("userId");
    if (it == data->end() || !it->is_string() || it->get_ref<const std::string &>().empty()) {
        return std::nullopt;
    }
    return utf16::fromUtf8(it->get_ref<const std::string &>());
}

void IslandRealtimeController::_handleEvent(const RealtimeEvent &event)
{
    if (_disposed) {
        return;
    }
    const auto &meta = event.meta;
    // This user's default island may be changed to another island, so the event can carry a
    // foreign island id and still matter here. The same event about another user is not exempt
    // from the island filter.
    const bool ownDefaultIslandUpdate =
        event.event == QLatin1String("user.default-island.updated") && _eventUserId(event.data) == _d.userId;
    // Events without an island id pass, since they are not tied to another island.
    if (meta.islandId && *meta.islandId != _d.islandId && !ownDefaultIslandUpdate) {
        return; // another island's event
    }
    auto base = refreshTargetsForEvent(event.event);
    // Has to come before observeRevision, so the comparison uses the revision held before this
    // event was seen.
    if (meta.sceneVersion && (!meta.islandId || *meta.islandId == _d.islandId) && base) {
        const auto committed = committedRevision();
        // With revision 12 applied, an event at 12 is already held and its scene version is not
        // reported, while one at 13 is. If either revision is missing, the version is reported.
        const bool alreadyHeld = meta.revision && committed && *committed >= *meta.revision;
        if (!alreadyHeld && _d.onSceneVersionObserved) {
            _d.onSceneVersionObserved(*meta.sceneVersion);
        }
    }
    // Asked even for names not in the table, so that their revisions reach the coordinator too.
    const IslandRevisionEventAction action = _d.snapshotRecovery->observeRevision(meta.revision);
    if (action == IslandRevisionEventAction::ignore) {
        return;
    }
    // Done before the branch below, so a forced move is delivered even when the coordinator
    // answers recover.
    const bool moved = _dispatchParticipantMove(event);
    IslandRefreshTargetSet targets;
    if (action == IslandRevisionEventAction::recover) {
        targets = uncoveredTargets();
    } else {
        static const Json none;
        // A presence update the callback accepts needs no refresh. If it is refused, or the event
        // names no island, the table's members refresh is used instead.
        if (event.event == QLatin1String("member.presence.updated") && meta.islandId == _d.islandId &&
            _dispatchPresence(event.data.value_or(none))) {
            return;
        }
        if (_dispatchTextChatChanged(event)) {
            return;
        }
        // Gives no result because the hint comes in addition to the refresh: the growth target is
        // still enqueued.
        _dispatchGrowthSignature(event);
        if (!base) {
            return;
        }
        // The table lists what a profile change touches for any member; the user's own profile
        // also makes the current user stale.
        if (event.event == QLatin1String("member.profile.updated") && _eventUserId(event.data) == _d.userId) {
            base->add(T::currentUser);
        }
        if (moved) {
            base->remove(T::voiceRooms); // the forced move refreshes the rooms itself
        }
        // The scene version is read only now, after the callbacks above have run. The refresh
        // policy has the last word on the table's targets.
        const auto sceneVersion = _d.readSceneVersion ? _d.readSceneVersion() : std::nullopt;
        targets = decideSceneVersionRefreshTargets(event, sceneVersion, *base).targets;
    }
    if (_d.enqueueRefresh) {
        _d.enqueueRefresh(targets);
    }
}

// A missing callback or an exception counts as not handled, so the caller falls back to a refresh
// and an error does not escape into the event signal.
bool IslandRealtimeController::_dispatchPresence(const Json &data)
{
    if (!_d.onPresenceUpdated) {
        return false;
    }
    try {
        return _d.onPresenceUpdated(data);
    } catch (...) {
        safeDebugLogCurrentException("island-realtime-presence");
        return false;
    }
}

bool IslandRealtimeController::_dispatchTextChatChanged(const RealtimeEvent &event)
{
    if (event.event != QLatin1String("textChat.message.created") &&
        event.event != QLatin1String("textChat.message.archived")) {
        return false;
    }
    static const WholeTextPattern pattern(u"[A-Za-z0-9._:-]{1,128}");
    std::optional<QString> buildingId;
    // A building id that is absent, malformed or from an event without this island's id does not
    // drop the event: the callback runs with no id. For example, room-7 is passed on, while room 7
    // with a space is not.
    if (event.data && event.data->is_object() && event.meta.islandId == _d.islandId) {
        const auto it = event.data->find("buildingId");
        if (it != event.data->end() && it->is_string()) {
            const QString value = utf16::fromUtf8(it->get_ref<const std::string &>());
            if (value == value.trimmed() && pattern.matches(value)) {
                buildingId = value;
            }
        }
    }
    if (!_d.onTextChatChanged) {
        return false;
    }
    try {
        _d.onTextChatChanged(buildingId);
        return true;
    } catch (...) {
        safeDebugLogCurrentException("island-realtime-text-chat");
        return false;
    }
}

// True only if the callback says it handled the move. _handleEvent then drops the voice rooms from
// the row, leaving scene bundle, members and island map to refresh; on false or an exception they
// stay in.
bool IslandRealtimeController::_dispatchParticipantMove(const RealtimeEvent &event)
{
    if (event.event != QLatin1String("voiceRoom.participant.moved") || !event.data || !_d.onVoiceRoomParticipantMoved) {
        return false;
    }
    try {
        return _d.onVoiceRoomParticipantMoved(*event.data);
    } catch (...) {
        safeDebugLogCurrentException("island-realtime-participant-move");
        return false;
    }
}

void IslandRealtimeController::_dispatchGrowthSignature(const RealtimeEvent &event)
{
    if (event.event != QLatin1String("island.growth.signature.formed") || !event.data || !_d.onGrowthSignatureFormed) {
        return;
    }
    // An invalid hint is skipped without a log entry, and an exception is logged and swallowed.
    // Neither stops the refresh that follows.
    if (const auto hint = parseGrowthSignatureHint(*event.data)) {
        try {
            _d.onGrowthSignatureFormed(*hint);
        } catch (...) {
            safeDebugLogCurrentException("island-realtime-growth-signature");
        }
    }
}

void IslandRealtimeController::_relayRealtimeState()
{
    if (_disposed) {
        return;
    }
    const RealtimeConnectionStatus status = _d.realtimeService->status();
    // The service can signal changes while its status stays the same, so only the step into
    // connected counts. Connected, lost, connected again asks for recovery once, at the second
    // connected.
    if (status == RealtimeConnectionStatus::connected && _lastRealtimeStatus != RealtimeConnectionStatus::connected) {
        if (_hasConnectedBefore) {
            // Events may have been missed while the connection was down. The coordinator recovers
            // the snapshot, and the targets enqueued next are requested separately.
            _d.snapshotRecovery->requestRecovery();
            if (_d.enqueueRefresh) {
                _d.enqueueRefresh(uncoveredTargets());
            }
        }
        _hasConnectedBefore = true;
    }
    // Stored before the signal, so a listener that leads back here does not see the same
    // reconnection twice.
    _lastRealtimeStatus = status;
    emit changed();
}
