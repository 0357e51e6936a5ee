#pragma once

#include "features/content_rooms/media/content_media_contract.h"
#include "features/content_rooms/media/content_media_draft.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class MediaDurationProbe;

// Lets the user choose one file for a content room and hands it back checked against the
// kind's contract, with its duration (video and music) and identity: type and size are judged
// from the name and length first, the file is probed and hashed only once they pass. Refusals
// are ApiFailure (kind validation); errors of the dialog, the file or the player pass through.
class ContentRoomMediaPicker final {
public:
    // The platform's open-file dialog for one file of the kind's group; none when cancelled.
    using ChooseFile = std::function<QCoro::Task<std::optional<QString>>(ContentMediaKind kind)>;

    ContentRoomMediaPicker(ChooseFile chooseFile, std::shared_ptr<MediaDurationProbe> probe);

    [[nodiscard]] QCoro::Task<std::optional<ContentMediaDraft>> pickChatImage() const;
    [[nodiscard]] QCoro::Task<std::optional<ContentMediaDraft>> pickChatVideo() const;
    // `onProcessing` runs once a file was chosen, before any check.
    [[nodiscard]] QCoro::Task<std::optional<ContentMediaDraft>> pickMusicTrack(std::function<void()> onProcessing = {}) const;

    // The checks and the draft of a file already chosen.
    [[nodiscard]] QCoro::Task<ContentMediaDraft> draftOf(ContentMediaKind kind, QString path) const;

private:
    [[nodiscard]] QCoro::Task<std::optional<ContentMediaDraft>> pick(ContentMediaKind kind,
                                                                     std::function<void()> onProcessing) const;

    ChooseFile _chooseFile;
    std::shared_ptr<MediaDurationProbe> _probe;
};
