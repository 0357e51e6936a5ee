/*
 * Takes a file from the dialog to a measured draft. pickAudioFile awaits the chooser and passes a
 * file source to draftFromSource, which checks the name and the declared length before it reads
 * anything. The content is then buffered only to measure its duration, and the draft keeps the
 * source instead of the buffer.
 */
#include "features/voice_bubbles/domain/voice_bubble_audio_picker.h"

#include "features/media/domain/media_upload_source.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_files.h"
#include "features/voice_bubbles/domain/voice_bubble_failures.h"

#include <QStringList>

const QStringList &VoiceBubbleAudioPicker::dialogMimeTypes()
{
    static const QStringList types{QStringLiteral("audio/webm"), QStringLiteral("audio/ogg"), QStringLiteral("audio/mpeg"),
                                   QStringLiteral("audio/mp4"), QStringLiteral("audio/wav")};
    return types;
}

// The name lookup also knows oga and mp4, which are not offered here.
const QStringList &VoiceBubbleAudioPicker::dialogExtensions()
{
    static const QStringList extensions{QStringLiteral("webm"), QStringLiteral("ogg"), QStringLiteral("mp3"),
                                        QStringLiteral("m4a"), QStringLiteral("wav")};
    return extensions;
}

QCoro::Task<VoiceBubbleAudioFileDraftPtr> VoiceBubbleAudioPicker::pickAudioFile() const
{
    // The copy lives in the coroutine, so the callable outlasts the picker if that is destroyed
    // while the dialog is open.
    const Chooser chooser = _chooser;
    const std::optional<ChosenFile> chosen = co_await chooser();
    if (!chosen)
        co_return VoiceBubbleAudioFileDraftPtr();
    co_return co_await draftFromSource(chosen->name, mediaFileSource(chosen->path, chosen->sizeBytes));
}

QCoro::Task<VoiceBubbleAudioFileDraftPtr> VoiceBubbleAudioPicker::draftFromSource(QString fileName,
                                                                                 std::shared_ptr<MediaUploadSource> source)
{
    const std::optional<QString> mimeType = voiceBubbleMimeTypeForFileName(fileName);
    if (!mimeType)
        throw voiceBubbleFailure(VoiceBubbleFailure::typeUnsupported);
    const qint64 declared = source->length();
    if (declared < 1)
        throw voiceBubbleFailure(VoiceBubbleFailure::pickedFileEmpty);
    if (declared > kVoiceBubbleAudioMaxBytes)
        throw voiceBubbleFailure(VoiceBubbleFailure::pickedFileTooLarge);
    QByteArray buffer;
    // Reserved only after the size limit was checked, so an oversized declaration allocates
    // nothing.
    buffer.reserve(declared);
    {
        // Dropping the stream cancels the read, on a failure as after the last chunk.
        const std::unique_ptr<MediaByteStream> stream = source->openRead();
        while (true) {
            std::optional<QByteArray> chunk = co_await stream->next();
            if (!chunk)
                break;
            buffer.append(*chunk);
            // Checked after each chunk, so a growing file is dropped early instead of being
            // buffered to its end.
            if (buffer.size() > declared || buffer.size() > kVoiceBubbleAudioMaxBytes)
                throw voiceBubbleFailure(VoiceBubbleFailure::durationUnavailable); // the file grew
        }
    }
    // Catches a file that shrank; sizeBytes below would otherwise not match the content that was
    // measured.
    if (buffer.size() != declared)
        throw voiceBubbleFailure(VoiceBubbleFailure::durationUnavailable);
    const std::optional<std::int64_t> duration = encodedVoiceBubbleDurationMs(buffer, *mimeType);
    if (!duration)
        throw voiceBubbleFailure(VoiceBubbleFailure::durationUnavailable); // WebM, Ogg and MP3
    auto draft = std::make_shared<VoiceBubbleAudioFileDraft>();
    // bytes stays unset, so sourceForUpload returns this source.
    draft->uploadSource = std::move(source);
    draft->fileName = std::move(fileName);
    draft->mimeType = *mimeType;
    draft->sizeBytes = declared;
    draft->durationMs = *duration;
    co_return draft;
}
