#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// A square crop of the oriented avatar source, in fractions of its width and height, with the
// crop editor's zoom (1 to 4) that produced it.
struct AvatarCropSpec {
    double left = 0;
    double top = 0;
    double width = 1;
    double height = 1;
    double zoom = 1;

    // Finite, inside the source (with a tolerance of 1e-9 over 1) and a zoom of 1 to 4.
    [[nodiscard]] bool isNormalized() const;

    friend bool operator==(const AvatarCropSpec &, const AvatarCropSpec &) = default;
};

[[nodiscard]] std::size_t qHash(const AvatarCropSpec &spec, std::size_t seed = 0) noexcept;

// A picked picture prepared for cropping: the file's bytes, an upright preview of at most 2048 px
// on its long edge, the oriented size of the full image and the largest centred square.
struct AvatarEditableSource {
    QByteArray sourceBytes;
    QByteArray previewPng;
    int width = 0;
    int height = 0;
    AvatarCropSpec initialCrop;
};

// The processed avatar that the account profile uploads: a 512 x 512 PNG.
struct AvatarUploadCandidate {
    QByteArray bytes;
    QString mimeType = QStringLiteral("image/png");
    QString fileName = QStringLiteral("avatar.png");

    friend bool operator==(const AvatarUploadCandidate &, const AvatarUploadCandidate &) = default;
};
