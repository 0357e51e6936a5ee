/*
 * Stands in for the voice-room service behind the repository interface, so that controllers can be
 * tested without a network. Each call passes through step(), which first waits at a gate if one is
 * held and then throws a prepared failure; only after that does the call read or change the rooms.
 * A held or refused call therefore leaves the rooms as they were. Calls that move the member and
 * grant requests are logged before step(), so a test can see that a call was made while it is
 * still waiting. Tests set the public fields directly to shape later answers.
 */
#pragma once

// An island's voice rooms held in memory, as the service would keep them for the member "mem_1":
// entering and joining put the member into a room (and out of the others), leaving takes them out,
// grants name the member. Any call can be held at a gate until the test opens it, or answer with a
// failure, so that orderings can be driven in virtual time.

#include "base/async/shared_future.h"
#include "core/network/api_failure.h"
#include "features/voice_rooms/domain/voice_rooms_repository.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace vantrel::test {

inline const QString kVoiceMember = QStringLiteral("mem_1");

// The id serves as the name too, and the rest is derived: voiceRoom("vr_a", {"mem_2"}) has the
// LiveKit name "isl_1-vr_a" and one participant "p-mem_2". Participant ids depend on the member
// alone, so a member who leaves and returns has two records with the same id.
inline VoiceRoom voiceRoom(const QString &id, const QStringList &members = {})
{
    VoiceRoom room;
    room.id = id;
    room.islandId = QStringLiteral("isl_1");
    room.name = id;
    room.status = VoiceRoomStatus::active;
    room.livekitRoomName = QStringLiteral("isl_1-") + id;
    for (const QString &member : members)
        room.participants.append({QStringLiteral("p-") + member, id, member, member, std::nullopt, false, std::nullopt});
    return room;
}

class ScriptedVoiceRoomsRepository final : public VoiceRoomsRepository {
public:
    // A call of this name waits until open(name).
    void hold(const QString &call) { _gates.insert(call, async::SharedPromise<void>()); }
    void open(const QString &call)
    {
        // Opening a call that is not held does nothing. The gate is taken out before it resolves,
        // so later calls of that name pass straight through until hold() is used again.
        if (_gates.contains(call))
            _gates.take(call).resolve();
    }
    // The next call of this name fails with it (once).
    void fail(const QString &call, ApiFailure failure) { _failures.insert(call, std::move(failure)); }

    QCoro::Task<VoiceRoomList> fetchVoiceRoomsPage(QString islandId, std::optional<QString> cursor) override
    {
        // Noted before the step, so a list read that is held or fails still counts.
        listReads << islandId;
        co_await step(QStringLiteral("list"));
        VoiceRoomList list;
        // The cursor is simply the offset of the next page as text. With 45 rooms and a page of 20
        // the answers carry "20", then "40", then none.
        const int from = cursor ? cursor->toInt() : 0;
        for (int i = from; i < rooms.size() && i < from + pageSize; ++i)
            list.rooms.append(rooms[i]);
        // Strictly less: when the rooms end exactly at the page's end there is no cursor, and the
        // reader is not sent for an empty page.
        if (from + pageSize < rooms.size())
            list.nextCursor = QString::number(from + pageSize);
        co_return list;
    }
    QCoro::Task<VoiceRoom> fetchVoiceRoom(QString roomId) override
    {
        co_await step(QStringLiteral("get"));
        co_return find(roomId);
    }
    QCoro::Task<VoiceRoom> createVoiceRoom(VoiceRoomPlacement placement) override
    {
        co_await step(QStringLiteral("create"));
        // The requested name becomes the id as well, so a test can choose the id of the room it
        // creates; without a name it is "vr_new". The rest of the placement does not reach the
        // room.
        VoiceRoom room = voiceRoom(placement.name.value_or(QStringLiteral("vr_new")));
        rooms.append(room);
        co_return room;
    }
    QCoro::Task<VoiceRoom> updateVoiceRoom(VoiceRoomUpdate update) override
    {
        co_await step(QStringLiteral("update"));
        VoiceRoom &room = find(update.voiceRoomId);
        if (update.name)
            room.name = *update.name;
        co_return room;
    }
    QCoro::Task<VoiceRoom> createVoiceRoomVisual(VoiceRoomPlacement placement, SceneMutationContextPtr) override
    {
        // Shares the step of the plain call: hold or fail it as "create", and the visual update
        // below as "update".
        return createVoiceRoom(std::move(placement));
    }
    QCoro::Task<VoiceRoom> updateVoiceRoomVisual(VoiceRoomUpdate update, SceneMutationContextPtr) override
    {
        return updateVoiceRoom(std::move(update));
    }
    QCoro::Task<VoiceRoomEntryResult> enterRoom(QString device, QString entryAttemptId, std::optional<QString>,
                                                QString roomId) override
    {
        calls << QStringLiteral("enter %1 %2").arg(roomId, entryAttemptId);
        (void)device;
        co_await step(QStringLiteral("enter"));
        // The member moves only once the step is through, so between the call and open("enter")
        // they are still in their earlier room.
        admit(roomId);
        VoiceRoomEntryResult result;
        result.room = find(roomId);
        // With answeredAttemptId set, the result and its grant agree with each other but not with
        // the attempt the caller sent, as a late answer to another entry would.
        result.entryAttemptId = answeredAttemptId.value_or(entryAttemptId);
        result.grant = grant(roomId);
        result.grant.entryAttemptId = result.entryAttemptId;
        result.microphonePolicy = microphonePolicy;
        co_return result;
    }
    QCoro::Task<VoiceRoomTokenGrant> requestTokenGrant(QString, QString roomId) override
    {
        calls << QStringLiteral("grant %1").arg(roomId);
        co_await step(QStringLiteral("grant"));
        co_return grant(roomId);
    }
    QCoro::Task<VoiceRoom> join(QString roomId, std::optional<QString>) override
    {
        calls << QStringLiteral("join %1").arg(roomId);
        co_await step(QStringLiteral("join"));
        admit(roomId);
        co_return find(roomId);
    }
    QCoro::Task<VoiceRoomLeaveResult> leaveWithOutcome(QString roomId, std::optional<QString> entryAttemptId) override
    {
        // "-" marks a leave without an attempt id, so the log line has the same number of words
        // either way.
        calls << QStringLiteral("leave %1 %2").arg(roomId, entryAttemptId.value_or(QStringLiteral("-")));
        co_await step(QStringLiteral("leave"));
        depart(find(roomId));
        co_return VoiceRoomLeaveResult{find(roomId), std::nullopt, true};
    }
    QCoro::Task<VoiceRoom> moveParticipant(QString, QString memberId, QString roomId, QString target) override
    {
        calls << QStringLiteral("move %1 %2 %3").arg(memberId, roomId, target);
        co_await step(QStringLiteral("move"));
        move(memberId, target);
        co_return find(roomId);
    }
    QCoro::Task<VoiceRoomGlobalMuteResult> setGlobalMute(QString, QString memberId, bool muted, QString roomId) override
    {
        co_await step(QStringLiteral("mute"));
        for (auto &participant : find(roomId).participants) {
            if (participant.memberId == memberId && !participant.leftAt)
                participant.isGloballyMuted = muted;
        }
        co_return VoiceRoomGlobalMuteResult{};
    }

    // The service moves a member (an administrator's move) without telling the client.
    void move(const QString &memberId, const QString &targetRoomId)
    {
        // Ends the member's stay wherever it is active, then appends a new record to the target.
        // Called directly by a test it leaves no entry in calls, unlike moveParticipant.
        for (VoiceRoom &room : rooms) {
            for (auto &participant : room.participants) {
                if (participant.memberId == memberId && !participant.leftAt)
                    participant.leftAt = QDateTime::currentDateTimeUtc();
            }
        }
        find(targetRoomId).participants.append(voiceRoom(targetRoomId, {memberId}).participants.first());
    }

    // Returns a reference into rooms, so changes through it last; do not keep it across an append,
    // which may move the elements. An unknown id throws, and inside a coroutine that reaches the
    // caller as the failed task.
    VoiceRoom &find(const QString &roomId)
    {
        for (VoiceRoom &room : rooms) {
            if (room.id == roomId)
                return room;
        }
        throw ApiFailure(ApiFailureKind::notFound, QStringLiteral("VOICE_ROOM_NOT_FOUND"), QStringLiteral("没有这个语音房。"));
    }

    // "mem_1" starts in neither room, so a first entry or join has nothing to leave.
    QList<VoiceRoom> rooms{voiceRoom(QStringLiteral("vr_a"), {QStringLiteral("mem_2")}), voiceRoom(QStringLiteral("vr_b"))};
    int pageSize = 20;
    VoiceRoomTokenMode mode = VoiceRoomTokenMode::livekit;
    VoiceRoomMicrophonePolicy microphonePolicy{true, std::nullopt};
    std::optional<QString> answeredAttemptId; // the service answers another attempt id
    QStringList calls;                         // enter, grant, join, leave and move, in order
    QStringList listReads;                     // the island of every list read

private:
    // The gate comes before the failure, so a failure set while the call is waiting still strikes
    // when the gate opens. The name is taken by value because the coroutine outlives the caller's
    // expression.
    QCoro::Task<void> step(QString call)
    {
        if (_gates.contains(call)) {
            // The future is copied out because open() removes the promise from the hash while this
            // call waits on it.
            const async::SharedFuture<void> gate = _gates.value(call).future();
            co_await gate;
        }
        if (_failures.contains(call)) {
            // Taken out before the throw, which is what makes a failure strike once.
            const ApiFailure refused = *_failures.take(call);
            throw refused;
        }
    }

    VoiceRoomTokenGrant grant(const QString &roomId)
    {
        VoiceRoomTokenGrant grant;
        grant.token.mode = mode;
        grant.token.roomName = find(roomId).livekitRoomName;
        grant.token.participantIdentity = kVoiceMember;
        // Other modes leave the url and the token unset, so a test can change mode to see how a
        // client treats a grant it cannot connect with.
        if (mode == VoiceRoomTokenMode::livekit) {
            grant.token.url = QStringLiteral("wss://voice.vantrel.test");
            grant.token.hasToken = true;
            grant.accessToken = QStringLiteral("lk-secret");
        }
        return grant;
    }

    // Leaves the other rooms first, so the member is active in at most one. Entering the same room
    // again adds no second active record; coming back after a leave does append a new one.
    void admit(const QString &roomId)
    {
        for (VoiceRoom &room : rooms) {
            if (room.id != roomId)
                depart(room);
        }
        VoiceRoom &room = find(roomId);
        const auto active = room.activeParticipants();
        if (std::none_of(active.begin(), active.end(), [](const VoiceRoomParticipant &p) { return p.memberId == kVoiceMember; }))
            room.participants.append(voiceRoom(roomId, {kVoiceMember}).participants.first());
    }

    // A departure keeps the record and only dates it. Records already dated are skipped, so an
    // earlier leaving time is not overwritten.
    static void depart(VoiceRoom &room)
    {
        for (auto &participant : room.participants) {
            if (participant.memberId == kVoiceMember && !participant.leftAt)
                participant.leftAt = QDateTime::currentDateTimeUtc();
        }
    }

    QHash<QString, async::SharedPromise<void>> _gates;
    // QHash::take needs a default value to return for a missing key; the optional provides one
    // without asking it of ApiFailure.
    QHash<QString, std::optional<ApiFailure>> _failures;
};

} // namespace vantrel::test
