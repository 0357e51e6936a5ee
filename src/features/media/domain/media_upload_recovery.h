#pragma once

#include "features/media/domain/media_asset.h"
#include "shared/json/json_fwd.h"

#include <QString>

#include <memory>
#include <optional>

// Where a recorded upload stands. Declaration order is the life of an upload.
enum class MediaUploadPhase {
    prepared,
    transferring,
    transportCompleted,
    verificationPending,
    verified,
    bindingPending,
    bound,
    cancelRequested,
    canceled,
    expired,
};

// "MediaUploadPhase.prepared" and so on.
[[nodiscard]] QString toString(MediaUploadPhase phase);
// The bare value name, as persisted.
[[nodiscard]] QString mediaUploadPhaseName(MediaUploadPhase phase);
// The phase of a value name, exactly; none for anything else.
[[nodiscard]] std::optional<MediaUploadPhase> mediaUploadPhaseFromName(QStringView name);

// The persisted description of one upload, kept so that it survives a crash, a restart, a
// sign-out and a client update. A plain value: whoever reads it owns its copy.
struct MediaUploadRecovery {
    QString accountId;
    // The caller's resume key, or scope + ":" + fileIdentity.
    QString intentKey;
    QString scope;
    // "" until the asset is prepared.
    QString assetId;
    // SHA-256 of the bytes, 64 lower-case hexadecimal digits.
    QString fileIdentity;
    MediaAssetKind kind = MediaAssetKind::unknown;
    QString mimeType;
    qint64 sizeBytes = 0;
    QString fileName;
    std::optional<qint64> durationMs;
    std::optional<QString> islandId;
    // The local file the bytes come from, when they come from a file.
    std::optional<QString> nativeReference;
    // That file is a temporary file the pipeline deletes.
    bool ownsNativeReference = false;
    std::optional<QString> sessionId;
    // A prepare request is under way whose outcome is not recorded yet.
    bool preparationUnconfirmed = false;
    MediaUploadPhase phase = MediaUploadPhase::prepared;
    // The service's completed parts as last read: a JSON array of objects, kept as given.
    std::shared_ptr<const Json> completedParts;

    [[nodiscard]] bool hasAssetId() const { return !assetId.isEmpty(); }

    // All seventeen keys in their fixed order; absent values as null.
    [[nodiscard]] Json toJson() const;
    // Throws FormatError for a wrong type and std::invalid_argument for an unknown phase.
    [[nodiscard]] static MediaUploadRecovery fromJson(const Json &json);
    // fromJson(toJson()).
    [[nodiscard]] MediaUploadRecovery copy() const;
    // The completed parts in compact JSON form ("[]" when there are none).
    [[nodiscard]] std::string completedPartsText() const;
};

// The kind's value name, ":", the island id or nothing, ":", the extra text or nothing.
[[nodiscard]] QString mediaUploadScope(MediaAssetKind kind, const std::optional<QString> &islandId,
                                       const std::optional<QString> &extra = std::nullopt);
