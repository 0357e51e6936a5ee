#pragma once

#include "features/voice_bubbles/domain/voice_bubble_audio_file_draft.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class MediaUploadSource;

// Turns a file the user chose into a draft: typed by its name, at most 10 MiB, read once to
// measure it (only WAV and M4A can be measured), then kept as its file source (the upload reads
// the file again). The dialog itself is the view's; this class has no state.
class VoiceBubbleAudioPicker final {
public:
    struct ChosenFile {
        QString name;
        QString path;
        qint64 sizeBytes = 0;
    };
    // Shows the platform's file dialog; none when the user cancels.
    using Chooser = std::function<QCoro::Task<std::optional<ChosenFile>>()>;

    // The one type group of the dialog.
    static constexpr const char *kTypeLabel = "Vantrel voice bubble audio";
    static const QStringList &dialogMimeTypes();
    static const QStringList &dialogExtensions();

    explicit VoiceBubbleAudioPicker(Chooser chooser) : _chooser(std::move(chooser)) {}

    // None when cancelled; an ApiFailure for a refused file; file errors pass on.
    [[nodiscard]] QCoro::Task<VoiceBubbleAudioFileDraftPtr> pickAudioFile() const;

    // The draft of `source` named `fileName`; the source is cancelled on any failure.
    [[nodiscard]] static QCoro::Task<VoiceBubbleAudioFileDraftPtr> draftFromSource(QString fileName,
                                                                                  std::shared_ptr<MediaUploadSource> source);

private:
    Chooser _chooser;
};
