#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// The audio files a voice bubble may be made of, and their real length read from the encoded
// audio itself: a RIFF/WAVE chunk walk and an ISO base media (MP4/M4A) box walk. Every refusal is
// an ApiFailure (voice_bubble_failures.h); the readers never read outside the bytes.

inline constexpr qint64 kVoiceBubbleAudioMaxBytes = 10485760; // 10 MiB
inline constexpr std::int64_t kVoiceBubbleMinDurationMs = 3000;
inline constexpr std::int64_t kVoiceBubbleMaxDurationMs = 15000;

// By the name's extension, in any case: webm, ogg, oga, mp3, m4a, mp4, wav; else none.
[[nodiscard]] std::optional<QString> voiceBubbleMimeTypeForFileName(const QString &fileName);

// A whole number of seconds from 3 to 15 (blanks around it allowed) in milliseconds, else none.
[[nodiscard]] std::optional<std::int64_t> voiceBubbleDurationMsFromSecondsText(const QString &text);

// The length of "audio/wav" and "audio/mp4" bytes in milliseconds, truncated; none for any other
// MIME type. Malformed audio is VOICE_BUBBLE_AUDIO_METADATA_INVALID; a length above 15 s, or below
// 3 s unless `captureOnly` (a recording kept at a shutdown), is VOICE_BUBBLE_AUDIO_DURATION_INVALID.
[[nodiscard]] std::optional<std::int64_t> encodedVoiceBubbleDurationMs(QByteArrayView bytes, const QString &mimeType,
                                                                       bool captureOnly = false);

// `bytes` with their audio cut after `ms` milliseconds, in whole frames, the RIFF and data sizes
// rewritten: what a recording heard after its stop was asked for. Unchanged when the audio is no
// longer than that, or when the bytes are no WAV whose data chunk comes last.
[[nodiscard]] QByteArray voiceBubbleWavCutAfter(QByteArray bytes, std::int64_t ms);
