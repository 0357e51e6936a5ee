#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

// One progress value of an upload.
struct MediaUploadProgress {
    qint64 sentBytes = 0;
    qint64 totalBytes = 0;

    // 0 without a total, else sent / total clamped to 0..1.
    [[nodiscard]] double fraction() const
    {
        if (totalBytes < 1) {
            return 0.0;
        }
        return std::clamp(static_cast<double>(sentBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
    }
    // The fraction in whole per cent, halves away from zero.
    [[nodiscard]] int percent() const { return static_cast<int>(std::round(fraction() * 100.0)); }

    friend bool operator==(const MediaUploadProgress &, const MediaUploadProgress &) = default;
};
