/*
 * Gives an upload its source: the draft's own if set, else its bytes, empty if there are none.
 */
#include "features/voice_bubbles/domain/voice_bubble_audio_file_draft.h"

#include "features/media/domain/media_upload_source.h"

std::shared_ptr<MediaUploadSource> VoiceBubbleAudioFileDraft::sourceForUpload() const
{
    if (uploadSource)
        return uploadSource;
    return std::make_shared<MemoryMediaUploadSource>(bytes.value_or(QByteArray()));
}
