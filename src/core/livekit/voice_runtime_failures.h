#pragma once

#include "core/livekit/voice_runtime_status.h"

#include <exception>

class ApiFailure;

// Pure mappings from failures to statuses and user messages; none of them throws.

// From the code of a platform media error; any other error is `unavailable`.
[[nodiscard]] VoiceMicrophoneFailure voiceMicrophoneFailure(const std::exception_ptr &error);
[[nodiscard]] QString voiceMicrophoneFailureMessage(VoiceMicrophoneFailure failure);
[[nodiscard]] VoiceRuntimeStatus voiceRuntimeStatusForMicrophoneFailure(const VoiceRuntimeStatus &status,
                                                                        VoiceMicrophoneFailure failure = VoiceMicrophoneFailure::unavailable);
[[nodiscard]] VoiceRuntimeStatus voiceRuntimeStatusForMicrophoneTimeout(const VoiceRuntimeStatus &status);
[[nodiscard]] VoiceRuntimeStatus voiceRuntimeStatusForAudioInputListFailure(const VoiceRuntimeStatus &status);
[[nodiscard]] VoiceRuntimeStatus voiceRuntimeStatusForAudioInputSelectionFailure(const VoiceRuntimeStatus &status);
[[nodiscard]] VoiceRuntimeStatus voiceRuntimeStatusForRoomDisconnect(const VoiceRuntimeStatus &status, bool duplicateIdentity);
// The voice-bubble recorder's failure for the same class: kind validation, no status or ids.
[[nodiscard]] ApiFailure voiceBubbleMicrophoneFailure(VoiceMicrophoneFailure failure);
// The Chinese message for a failed room connect.
[[nodiscard]] QString safeLiveKitConnectionFailureMessage(const std::exception_ptr &error);

namespace voice_runtime_texts {
inline constexpr char16_t microphoneTimeout[] = u"麦克风响应超时，请检查浏览器权限或设备占用后重新打开麦克风。";
inline constexpr char16_t connectCancelled[] = u"语音连接已取消。";
inline constexpr char16_t previousStillLeaving[] = u"上一段语音仍在退出，请稍后重试。";
inline constexpr char16_t noMicrophone[] = u"没有找到麦克风。请连接输入设备后刷新设备列表并重试。";
} // namespace voice_runtime_texts
