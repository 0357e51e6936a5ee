#pragma once

// What every part of the voice rooms shares about the runtime: the global-mute guard, connecting
// a grant, the bounded disconnect, the entry's listening-only decision, attempt ids and the
// notices about conferencing clean-up the service could not confirm.

#include "base/async/shared_future.h"
#include "core/livekit/voice_runtime.h"
#include "features/voice_rooms/controllers/voice_rooms_state.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>

namespace async {
class Scheduler;
}

namespace voice_room_texts {
inline constexpr char16_t globallyMuted[] = u"你已被管理员全局禁麦，暂时不能打开麦克风。";
inline constexpr char16_t disconnectUnconfirmed[] = u"本地语音断开未确认，请检查麦克风状态或稍后重试。";
inline constexpr char16_t listeningOnly[] = u"你已连接语音，目前只能收听。";
inline constexpr char16_t microphoneUnavailableListening[] = u"麦克风不可用，当前仅收听。";
inline constexpr char16_t connectFailed[] = u"语音连接失败，请重试。";
inline constexpr char16_t recoveryFailed[] = u"语音连接恢复失败。";
inline constexpr char16_t sessionChanged[] = u"语音会话已变化。";
inline constexpr char16_t legacyConnectFailed[] = u"LiveKit 连接失败。";
inline constexpr char16_t livekitNeedsUrlAndToken[] = u"LiveKit mode requires url and token.";
inline constexpr char16_t attemptMismatch[] = u"语音进入状态不一致，请重试。";
inline constexpr char16_t leftMicrophonePending[] = u"已退出房间，但麦克风状态仍待确认，请重试关闭。";
inline constexpr char16_t leftCleanupPending[] = u"已离开语音房，远端连接清理仍待确认。";
inline constexpr char16_t settingsSavedPending[] = u"语音设置已保存，实时连接状态仍待确认，请稍后重试。";
inline constexpr char16_t removedRejoin[] = u"语音连接已通过移除处理，请重新进入语音房以使用最新权限。";
inline constexpr char16_t muteSyncDelayed[] = u"禁麦已保存，实时语音同步可能延迟。";
inline constexpr char16_t forcedMoveRefreshFailed[] = u"无法确认目标语音房，请稍后重试。";
inline constexpr char16_t forcedMoveConnectFailed[] = u"目标语音房连接失败，请重试。";
inline constexpr char16_t micToggleFailed[] = u"麦克风切换失败。";
inline constexpr char16_t deviceSwitchFailed[] = u"麦克风设备切换失败。";
inline constexpr char16_t deviceRefreshFailed[] = u"麦克风设备列表刷新失败。";
inline constexpr char16_t roomDetailMismatch[] = u"暂时无法确认当前语音房状态。";
inline constexpr char16_t participantSilent[] = u"对方尚未发送语音。";
} // namespace voice_room_texts

inline constexpr char kVoiceRoomDevice[] = "windows";
inline constexpr std::chrono::milliseconds kVoiceRoomDisconnectLimit{2000};

// Whether the participant of that member id is muted for everybody (false without a member id).
[[nodiscard]] bool isVoiceRoomParticipantGloballyMuted(const QList<VoiceRoomParticipant> &participants,
                                                       const std::optional<QString> &memberId);
// Whether the grant's participant is globally muted among the active participants of the listed
// room; false unless the grant belongs to that room.
[[nodiscard]] bool isVoiceRoomTokenParticipantGloballyMuted(const QString &roomId, const QList<VoiceRoom> &rooms,
                                                            const VoiceRoomToken *token,
                                                            const std::optional<QString> &tokenRoomId);
// The status with the microphone off and the global-mute message when the runtime's room holds the
// member muted for everybody; otherwise unchanged.
[[nodiscard]] VoiceRuntimeStatus guardVoiceRuntimeStatusForGlobalMute(const VoiceRoomToken *token,
                                                                      const std::optional<QString> &tokenRoomId,
                                                                      const QList<VoiceRoom> &rooms,
                                                                      const std::optional<QString> &runtimeRoomId,
                                                                      const VoiceRuntimeStatus &status);
[[nodiscard]] VoiceRuntimeStatus guardVoiceRuntimeStatusForGlobalMute(const VoiceRoomsState &state,
                                                                      const VoiceRuntimeStatus &status);

// A livekit grant connects the runtime (the access token goes to the runtime only); any other
// mode leaves it disconnected. A livekit grant without URL or token is a VoiceRuntimeException.
[[nodiscard]] QCoro::Task<VoiceRuntimeStatus> connectVoiceRoomRuntime(VoiceRoomTokenGrant grant,
                                                                      std::shared_ptr<VoiceRuntime> runtime,
                                                                      bool enableMicOnConnect = false);

// The runtime's disconnect within 2 s. Never throws: a failure or the time-out is logged under
// `logTag` and gives the runtime's status marked as an error, unconfirmed.
[[nodiscard]] QCoro::Task<VoiceRuntimeDisconnectResult>
disconnectVoiceRoomRuntimeBestEffort(std::shared_ptr<VoiceRuntime> runtime, std::shared_ptr<async::Scheduler> scheduler,
                                     QString logTag);

// Whether the state's own entry of this attempt already shows the grant's participant muted for
// everybody in the room.
[[nodiscard]] bool voiceRoomEntryObservedMute(const VoiceRoomsState &state, const QString &entryAttemptId,
                                              const QString &roomId, const VoiceRoomToken &token);
// The status an entry ends with when it may only listen (policy, permission or a global mute),
// the microphone switched off first for a muted member; nothing when the microphone may go on.
[[nodiscard]] QCoro::Task<std::optional<VoiceRuntimeStatus>>
voiceRoomEntryListeningStatus(std::shared_ptr<VoiceRuntime> runtime, VoiceRuntimeStatus status,
                              VoiceRoomMicrophonePolicy policy, VoiceRoomsState state, bool observedMute, QString roomId);

// A UUID version 4 from the system's cryptographically secure generator, lower-case hex.
[[nodiscard]] QString generateVoiceRoomEntryAttemptId();

// The notice after a leave: the local disconnect unconfirmed, or the service's conferencing
// clean-up not reported clean.
[[nodiscard]] std::optional<QString> voiceRoomLeaveSyncNoticeFor(const VoiceRoomLeaveResult &result,
                                                                 bool disconnectConfirmed);
// The notice after a permission change (global mute).
[[nodiscard]] std::optional<QString> voiceRoomLiveKitSyncNoticeFor(const std::optional<VoiceRoomLiveKitSync> &sync);

// The runtime status written for a room whose recovery, resume or forced move failed: an error
// with the last grant's room name and identity, nothing else of the previous status.
[[nodiscard]] VoiceRuntimeStatus voiceRoomRuntimeErrorStatus(const VoiceRoomToken *token, QString message,
                                                             bool automaticRecoveryAllowed = true);

[[nodiscard]] VoiceRoomFailure voiceRuntimeConnectFailure(QString message);

// Settles `promise` with what `task` gives. Single-flight work registers the promise's future
// first and starts its task afterwards: a task starts at once and may publish a state whose
// listeners ask for the same work again before the task's first wait.
template <typename T>
QCoro::Task<void> settleVoiceRoomPromise(QCoro::Task<T> task, async::SharedPromise<T> promise)
{
    auto outcome = co_await async::attempt(std::move(task));
    if (outcome.failed())
        promise.reject(outcome.error());
    else if constexpr (std::is_void_v<T>)
        promise.resolve();
    else
        promise.resolve(std::move(outcome).value());
}
