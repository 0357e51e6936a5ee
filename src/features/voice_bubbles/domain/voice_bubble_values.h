#pragma once

#include "features/islands/domain/voice_bubble.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The values of the voice-bubble routes. A bubble itself (VoiceBubble) is the island's record,
// shared with the island snapshot.

struct VoiceBubbleList final {
    QList<VoiceBubble> voiceBubbles; // in service order
    std::optional<QString> nextCursor;
};

struct CreateVoiceBubbleRequest final {
    QString mediaAssetId;
    std::int64_t durationMs = 0;
    std::optional<QString> caption;
    std::optional<VoiceBubblePosition> position;
    // Names the one creation of an uploaded asset; a repeated create with it answers the bubble
    // made the first time.
    std::optional<QString> uploadIntentKey;

    friend bool operator==(const CreateVoiceBubbleRequest &, const CreateVoiceBubbleRequest &) = default;
};

struct VoiceBubbleCreationReceipt final {
    QString islandId;
    QString mediaAssetId;
};

struct VoiceBubbleCreationResult final {
    VoiceBubbleCreationReceipt receipt;
    VoiceBubble voiceBubble;
    bool replayed = false;
};
