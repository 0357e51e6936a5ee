#pragma once

#include "features/account_profile/domain/avatar_crop.h"
#include "features/media/data/guarded_image_decoding.h"

#include <QByteArray>
#include <QString>

// Turns a picked picture into the avatar upload: checks the name, the size and the content,
// decodes it (JPEG, PNG or WebP, chosen by content), applies the EXIF orientation, and cuts and
// resamples the chosen square to a 512 x 512 PNG. Stateless; both calls run on the caller's
// thread and throw AvatarImageProcessingException for what they refuse (AvatarImageDecodeError
// when the decoder fails on damaged data).
class AvatarImageProcessor final {
public:
    static constexpr qint64 maxSourceBytes = 5'242'880;
    static constexpr int maxSourceEdge = 8192;
    static constexpr qint64 maxSourcePixels = maxPicturePixels;
    static constexpr int previewMaxEdge = 2048;
    static constexpr int outputEdge = 512;

    [[nodiscard]] AvatarEditableSource prepareEditable(const QByteArray &fileBytes, const QString &fileName) const;
    [[nodiscard]] AvatarUploadCandidate processEditable(const AvatarEditableSource &source,
                                                        const AvatarCropSpec &crop) const;

    // Whether a stored image size passes the dimension guard (checked before any pixel is decoded).
    [[nodiscard]] static bool dimensionsAllowed(qint64 width, qint64 height);
};
