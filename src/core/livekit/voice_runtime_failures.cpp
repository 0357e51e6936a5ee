/*
 * Turns microphone and connection errors into a failure class, the next status and the Chinese
 * text for the user. A caught exception first goes through voiceMicrophoneFailure; the class it
 * yields then picks one table row, so the status, the message and the voice-bubble error code for
 * that class agree. The status functions leave the status they are given untouched and return a
 * new one, which the caller has to store. Room connect errors take a separate path that does not
 * use the table.
 */
#include "core/livekit/voice_runtime_failures.h"

#include "core/livekit/conference_room.h"
#include "core/livekit/voice_runtime.h"
#include "core/network/api_failure.h"

#include <cmath>

namespace {

struct MicrophoneFailureRow {
    MicPermissionState permission;
    const char *code;
    const char16_t *message;
};

// The enumerator's number is the row index, so the rows must stay in the order of
// VoiceMicrophoneFailure: busy is 2 and picks the DEVICE_BUSY row. A number outside 0 to 4 falls
// back to row 4, unavailable. The table is static, so the returned reference stays valid after the
// call.
const MicrophoneFailureRow &row(VoiceMicrophoneFailure failure)
{
    static const MicrophoneFailureRow rows[] = {
        {MicPermissionState::denied, "VOICE_BUBBLE_MIC_PERMISSION_DENIED",
         u"麦克风权限未开启。请在浏览器站点权限或系统应用权限中允许麦克风，再返回重试。"},
        {MicPermissionState::unavailable, "VOICE_BUBBLE_MIC_DEVICE_MISSING", voice_runtime_texts::noMicrophone},
        {MicPermissionState::unavailable, "VOICE_BUBBLE_MIC_DEVICE_BUSY",
         u"无法读取麦克风，设备可能被占用或发生故障。请检查其他应用及设备后重试。"},
        {MicPermissionState::unavailable, "VOICE_BUBBLE_MIC_INSECURE_CONTEXT",
         u"当前页面不能访问麦克风。请使用 HTTPS 或本机 localhost，并检查浏览器站点限制。"},
        {MicPermissionState::unavailable, "VOICE_BUBBLE_MIC_UNAVAILABLE",
         u"麦克风权限或设备不可用，当前可继续收听。请在浏览器地址栏的站点权限中允许麦克风，或在系统设置中为 Vantrel 开启麦克风权限，并检查其他应用是否占用设备。"},
    };
    const int index = static_cast<int>(failure);
    return rows[index >= 0 && index < 5 ? index : 4];
}

} // namespace

VoiceRuntimeAudioLevels::VoiceRuntimeAudioLevels(double localLevel, QMap<QString, double> remoteLevels)
    : _local(clampLevel(localLevel)), _remote(std::move(remoteLevels))
{
    for (auto it = _remote.begin(); it != _remote.end(); ++it)
        it.value() = clampLevel(it.value());
}

// NaN needs its own test: every ordered comparison with it is false, so it would pass through the
// range check unchanged. It becomes 1, the top of the range. Otherwise -0.2 gives 0, 1.7 gives 1
// and 0.4 stays 0.4.
double VoiceRuntimeAudioLevels::clampLevel(double level)
{
    if (std::isnan(level))
        return 1;
    return level < 0 ? 0 : (level > 1 ? 1 : level);
}

// The text is built from the member because the parameter has already been moved from; this needs
// _message to be declared before _text in the class.
VoiceRuntimeException::VoiceRuntimeException(QString message)
    : _message(std::move(message)), _text("VoiceRuntimeException: " + _message.toStdString())
{
}

VoiceRuntimeOperationTimeoutException::VoiceRuntimeOperationTimeoutException()
    : VoiceRuntimeException(QString::fromUtf16(voice_runtime_texts::microphoneTimeout))
{
}

// Rethrowing is the way to see the type behind the pointer. A null pointer or a foreign exception
// leaves the code empty, which matches none of the names below and ends as unavailable. The names
// are compared exactly, including case.
VoiceMicrophoneFailure voiceMicrophoneFailure(const std::exception_ptr &error)
{
    QString code;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ConferencePlatformError &platform) {
        code = platform.code;
    } catch (...) {
    }
    if (code == u"NotAllowedError" || code == u"PermissionDeniedError" || code == u"permission_denied")
        return VoiceMicrophoneFailure::denied;
    if (code == u"NotFoundError" || code == u"DevicesNotFoundError")
        return VoiceMicrophoneFailure::missing;
    if (code == u"NotReadableError" || code == u"TrackStartError")
        return VoiceMicrophoneFailure::busy;
    if (code == u"SecurityError")
        return VoiceMicrophoneFailure::insecure;
    return VoiceMicrophoneFailure::unavailable;
}

QString voiceMicrophoneFailureMessage(VoiceMicrophoneFailure failure)
{
    return QString::fromUtf16(row(failure).message);
}

// The on/off flag is kept as passed in and only marked as not known. A caller that can read the
// real flag puts it into the status first, as applyVoiceRuntimeMicrophoneOperation does.
VoiceRuntimeStatus voiceRuntimeStatusForMicrophoneFailure(const VoiceRuntimeStatus &status, VoiceMicrophoneFailure failure)
{
    return status.copyWith({.microphoneStateKnown = false,
                            .micPermission = row(failure).permission,
                            .message = voiceMicrophoneFailureMessage(failure)});
}

VoiceRuntimeStatus voiceRuntimeStatusForMicrophoneTimeout(const VoiceRuntimeStatus &status)
{
    return status.copyWith({.microphoneStateKnown = false,
                            .micPermission = MicPermissionState::unavailable,
                            .message = QString::fromUtf16(voice_runtime_texts::microphoneTimeout)});
}

VoiceRuntimeStatus voiceRuntimeStatusForAudioInputListFailure(const VoiceRuntimeStatus &status)
{
    VoiceRuntimeStatusChanges changes{.message = QStringLiteral("无法读取麦克风设备列表。")};
    // A failed listing does not overrule a permission that is already settled: granted or denied
    // stays, and only unknown becomes unavailable.
    if (status.micPermission == MicPermissionState::unknown)
        changes.micPermission = MicPermissionState::unavailable;
    return status.copyWith(changes);
}

VoiceRuntimeStatus voiceRuntimeStatusForAudioInputSelectionFailure(const VoiceRuntimeStatus &status)
{
    return status.copyWith({.message = QStringLiteral("麦克风设备切换失败。")});
}

VoiceRuntimeStatus voiceRuntimeStatusForRoomDisconnect(const VoiceRuntimeStatus &status, bool duplicateIdentity)
{
    if (!duplicateIdentity)
        return VoiceRuntimeStatus::idle();
    // The same identity joined elsewhere. Room, identity and devices are carried over so that the
    // user can switch back by hand, while automatic recovery is off because reconnecting unasked
    // would take the call away from the other device.
    VoiceRuntimeStatus next;
    next.connectionState = VoiceRuntimeConnectionState::error;
    next.roomName = status.roomName;
    next.participantIdentity = status.participantIdentity;
    next.micEnabled = false;
    next.microphoneStateKnown = true;
    next.micPermission = status.micPermission;
    next.audioInputs = status.audioInputs;
    next.selectedAudioInputDeviceId = status.selectedAudioInputDeviceId;
    next.reconnectAttempt = status.reconnectAttempt;
    next.networkQuality = status.networkQuality;
    next.automaticRecoveryAllowed = false;
    next.message = QStringLiteral("语音已在另一台设备连接，可手动切回本设备。");
    return next;
}

ApiFailure voiceBubbleMicrophoneFailure(VoiceMicrophoneFailure failure)
{
    const MicrophoneFailureRow &entry = row(failure);
    return ApiFailure(ApiFailureKind::validation, QString::fromLatin1(entry.code), QString::fromUtf16(entry.message));
}

QString safeLiveKitConnectionFailureMessage(const std::exception_ptr &error)
{
    const QString credentials = QStringLiteral("语音凭证无效或已过期，请重新加入语音房。");
    const QString timeout = QStringLiteral("语音连接超时，请检查网络后重试。");
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const ConferenceConnectError &connect) {
        // Refusal is tested before timeout, so a 401 or 403 is reported as bad credentials
        // whatever the reason says. Reasons handled by neither test leave the handler and get the
        // general message at the end.
        if (connect.reason == ConferenceConnectFailureReason::notAllowed || connect.httpStatus == 401 || connect.httpStatus == 403)
            return credentials;
        if (connect.reason == ConferenceConnectFailureReason::timeout)
            return timeout;
    } catch (const ConferenceFailure &failure) {
        switch (failure.kind) {
        case ConferenceFailureKind::unexpectedConnectionState:
        case ConferenceFailureKind::unexpectedState:
            return QStringLiteral("语音连接状态异常，请退出语音房后重新加入。");
        case ConferenceFailureKind::timeout:
            return timeout;
        case ConferenceFailureKind::negotiation:
        case ConferenceFailureKind::mediaConnect:
            return QStringLiteral("语音媒体连接失败。请检查网络，以及麦克风权限或设备占用后重试。");
        case ConferenceFailureKind::other:
            break;
        }
    } catch (...) {
    }
    return QStringLiteral("LiveKit 连接失败。");
}
