/*
 * Checks the value type that describes a voice connection, and the functions that turn failures
 * into a status, an error code or a text for the user. The tests build a status with copyWith and
 * asMicEnabled, or wrap an exception in an exception_ptr and pass it to a mapping function, then
 * compare the fields and messages that come out. They compare plain values without a fixture, so
 * they share no state and may run in any order.
 */
#include "core/livekit/conference_room.h"
#include "core/livekit/voice_runtime.h"
#include "core/livekit/voice_runtime_failures.h"
#include "core/network/api_failure.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(VoiceRuntimeStatus, CopyWithAndEquivalence)
{
    VoiceRuntimeStatus status = VoiceRuntimeStatus::idle().copyWith(
        {.selectedAudioInputDeviceId = QStringLiteral("a"), .message = QStringLiteral("note")});
    // A clear flag beats a value given for the same field in the same call: "x" and "b" are passed
    // here, yet both fields come out empty.
    const VoiceRuntimeStatus cleared = status.copyWith(
        {.selectedAudioInputDeviceId = QStringLiteral("b"), .message = QStringLiteral("x"), .clearMessage = true,
         .clearSelectedAudioInputDevice = true});
    EXPECT_EQ(cleared.message, std::nullopt);
    EXPECT_EQ(cleared.selectedAudioInputDeviceId, std::nullopt);
    // A field left out of the change set keeps its old value, so setting the network quality
    // leaves "note" in place.
    EXPECT_EQ(status.copyWith({.networkQuality = VoiceRuntimeNetworkQuality::good}).message, QStringLiteral("note"));

    const QList<AudioInputDeviceSummary> inputs{{QStringLiteral("a"), QStringLiteral("A"), true},
                                                {QStringLiteral("b"), QStringLiteral("B"), false}};
    QList<AudioInputDeviceSummary> relabelled = inputs;
    relabelled[1].label = QStringLiteral("B2");
    const auto withInputs = status.copyWith({.audioInputs = inputs});
    // Lists are compared by content: a copy of the list is equivalent, while one changed label in
    // the second entry is enough to make the statuses differ.
    EXPECT_TRUE(withInputs.equivalentTo(status.copyWith({.audioInputs = QList<AudioInputDeviceSummary>(inputs)})));
    EXPECT_FALSE(withInputs.equivalentTo(status.copyWith({.audioInputs = relabelled})));

    // Switching the microphone on also sets the permission to granted and drops the "note" that
    // status still carried.
    const auto on = status.asMicEnabled(true);
    EXPECT_TRUE(on.micEnabled);
    EXPECT_EQ(on.micPermission, MicPermissionState::granted);
    EXPECT_EQ(on.message, std::nullopt);
    EXPECT_EQ(toString(VoiceRuntimeConnectionState::connected), QStringLiteral("VoiceRuntimeConnectionState.connected"));
}

// Several platform codes share one result, and the match is exact: "permission_denied" means
// denied, but "Permission_Denied" is not recognised and ends as unavailable.
TEST(VoiceRuntimeStatus, MicrophoneFailuresMapByPlatformCode)
{
    const QList<std::pair<QString, VoiceMicrophoneFailure>> rows = {
        {QStringLiteral("NotAllowedError"), VoiceMicrophoneFailure::denied},
        {QStringLiteral("PermissionDeniedError"), VoiceMicrophoneFailure::denied},
        {QStringLiteral("permission_denied"), VoiceMicrophoneFailure::denied},
        {QStringLiteral("NotFoundError"), VoiceMicrophoneFailure::missing},
        {QStringLiteral("DevicesNotFoundError"), VoiceMicrophoneFailure::missing},
        {QStringLiteral("NotReadableError"), VoiceMicrophoneFailure::busy},
        {QStringLiteral("TrackStartError"), VoiceMicrophoneFailure::busy},
        {QStringLiteral("SecurityError"), VoiceMicrophoneFailure::insecure},
        {QStringLiteral("Permission_Denied"), VoiceMicrophoneFailure::unavailable},
    };
    for (const auto &[code, failure] : rows)
        EXPECT_EQ(voiceMicrophoneFailure(std::make_exception_ptr(ConferencePlatformError(code))), failure) << code.toStdString();
    // An exception of another type carries no platform code, so it gets the same result as an
    // unknown code.
    EXPECT_EQ(voiceMicrophoneFailure(std::make_exception_ptr(std::runtime_error("x"))), VoiceMicrophoneFailure::unavailable);

    const VoiceRuntimeStatus connected = VoiceRuntimeStatus::idle().copyWith({.connectionState = VoiceRuntimeConnectionState::connected});
    // Called without a failure, the function assumes unavailable. A microphone problem leaves the
    // connection state at connected and only marks the microphone state as unknown.
    const VoiceRuntimeStatus fallback = voiceRuntimeStatusForMicrophoneFailure(connected);
    EXPECT_EQ(fallback.connectionState, VoiceRuntimeConnectionState::connected);
    EXPECT_FALSE(fallback.microphoneStateKnown);
    EXPECT_EQ(fallback.micPermission, MicPermissionState::unavailable);
    EXPECT_EQ(fallback.message, voiceMicrophoneFailureMessage(VoiceMicrophoneFailure::unavailable));
    EXPECT_EQ(voiceRuntimeStatusForMicrophoneFailure(connected, VoiceMicrophoneFailure::denied).micPermission, MicPermissionState::denied);

    // The bubble failure reuses the room's text but has its own code, and its status is empty
    // because no HTTP answer lies behind it.
    const ApiFailure bubble = voiceBubbleMicrophoneFailure(VoiceMicrophoneFailure::busy);
    EXPECT_EQ(bubble.kind(), ApiFailureKind::validation);
    EXPECT_EQ(bubble.code(), QStringLiteral("VOICE_BUBBLE_MIC_DEVICE_BUSY"));
    EXPECT_EQ(bubble.message(), voiceMicrophoneFailureMessage(VoiceMicrophoneFailure::busy));
    EXPECT_EQ(bubble.status(), std::nullopt);
}

// The credential check comes before the timeout check: a timeout with status 403 gives the
// credentials text, the same timeout without a status gives the timeout text. Status 500 is no
// credential problem, so that row falls through to the generic text.
TEST(VoiceRuntimeStatus, ConnectionFailureMessagesFollowTheirOrder)
{
    const QString credentials = QStringLiteral("语音凭证无效或已过期，请重新加入语音房。");
    const QString timeout = QStringLiteral("语音连接超时，请检查网络后重试。");
    const QString media = QStringLiteral("语音媒体连接失败。请检查网络，以及麦克风权限或设备占用后重试。");
    const QString generic = QStringLiteral("LiveKit 连接失败。");
    const QList<std::pair<std::exception_ptr, QString>> rows = {
        {std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::notAllowed)), credentials},
        {std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::timeout, 403)), credentials},
        {std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::internal, 401)), credentials},
        {std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::timeout)), timeout},
        {std::make_exception_ptr(ConferenceConnectError(ConferenceConnectFailureReason::internal, 500)), generic},
        {std::make_exception_ptr(ConferenceFailure(ConferenceFailureKind::unexpectedState)),
         QStringLiteral("语音连接状态异常，请退出语音房后重新加入。")},
        {std::make_exception_ptr(ConferenceFailure(ConferenceFailureKind::timeout)), timeout},
        {std::make_exception_ptr(ConferenceFailure(ConferenceFailureKind::negotiation)), media},
        {std::make_exception_ptr(ConferenceFailure(ConferenceFailureKind::mediaConnect)), media},
        {std::make_exception_ptr(std::runtime_error("other")), generic},
    };
    // Several rows expect the same text, so the row index is printed to tell which one failed.
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(safeLiveKitConnectionFailureMessage(rows[i].first), rows[i].second) << "row " << i;
}

TEST(VoiceRuntimeStatus, LevelsAreClampedAndARoomDropKeepsOnlyWhatTheDuplicateCaseNeeds)
{
    // Levels are held to 0..1, so -0.2 becomes 0 and 1.7 becomes 1. NaN is false in every ordered
    // comparison, so its result depends on how the clamp is written; 1 is the value to keep.
    const VoiceRuntimeAudioLevels levels(-0.2, {{QStringLiteral("a"), 1.7}, {QStringLiteral("b"), std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_EQ(levels.localLevel(), 0);
    EXPECT_EQ(levels.remoteLevels().value(QStringLiteral("a")), 1);
    EXPECT_EQ(levels.remoteLevels().value(QStringLiteral("b")), 1);

    VoiceRuntimeStatus status;
    status.connectionState = VoiceRuntimeConnectionState::connected;
    status.roomName = QStringLiteral("r");
    status.micEnabled = true;
    status.reconnectAttempt = 2;
    // An ordinary drop forgets the room name and the attempt count too, and the result equals a
    // fresh idle status.
    EXPECT_TRUE(voiceRuntimeStatusForRoomDisconnect(status, false).equivalentTo(VoiceRuntimeStatus::idle()));
    // The duplicate case ends in error and keeps the room name and the attempt count of 2, but the
    // microphone is off and automatic recovery is not allowed.
    const VoiceRuntimeStatus duplicate = voiceRuntimeStatusForRoomDisconnect(status, true);
    EXPECT_EQ(duplicate.connectionState, VoiceRuntimeConnectionState::error);
    EXPECT_EQ(duplicate.roomName, QStringLiteral("r"));
    EXPECT_EQ(duplicate.reconnectAttempt, 2);
    EXPECT_FALSE(duplicate.micEnabled);
    EXPECT_FALSE(duplicate.automaticRecoveryAllowed);

    // The temporary exception lives until the comparison is done, so the pointer from what() is
    // still valid here.
    EXPECT_STREQ(VoiceRuntimeOperationTimeoutException().what(),
                 "VoiceRuntimeException: 麦克风响应超时，请检查浏览器权限或设备占用后重新打开麦克风。");
}

} // namespace
