#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Crash-safe recording drafts of voice bubbles: one file per key (64 lower-case hexadecimal
// digits) in "recording-drafts" under the application support directory, at most 10 MiB each.
// A malformed key is std::invalid_argument("draft key"). `directory` replaces the application
// support directory (tests).

inline constexpr qint64 kMediaRecordingDraftMaxBytes = 10485760;

// Nothing when there is no draft; StateError "Recording size invalid." for a file over the limit.
[[nodiscard]] QCoro::Task<std::optional<QByteArray>> readMediaRecordingDraft(QString key,
                                                                             std::optional<QString> directory = std::nullopt);
// Writes a new draft into a file beside it, synced to disk and renamed into place, then reads the draft back:
// "Recording write incomplete" or "Recording write mismatch" when it does not hold these bytes.
// An existing draft is never rewritten. Bytes over the limit are refused before anything is
// written ("Recording size invalid."), since no reader would accept them.
[[nodiscard]] QCoro::Task<void> writeMediaRecordingDraft(QString key, QByteArray bytes,
                                                         std::optional<QString> directory = std::nullopt);
[[nodiscard]] QCoro::Task<void> removeMediaRecordingDraft(QString key, std::optional<QString> directory = std::nullopt);
