#pragma once

#include "features/islands/data/island_voice_dtos.h"
#include "features/voice_bubbles/domain/voice_bubble_values.h"
#include "shared/json/json_fwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The payloads of the voice-bubble routes. Each fromJson throws FormatError with the English
// message the data source carries into INVALID_VOICE_BUBBLE_DATA.

struct VoiceBubbleListDto final {
    QList<VoiceBubbleDto> voiceBubbles;
    std::optional<QString> nextCursor;

    // "Missing voiceBubbles list." unless voiceBubbles is an array of objects.
    static VoiceBubbleListDto fromJson(const Json &json);
    [[nodiscard]] VoiceBubbleList toDomain() const;
};

struct VoiceBubbleCreationReceiptDto final {
    QString uploadIntentKey;
    QString islandId;
    QString mediaAssetId;
    QString voiceBubbleId;
    QDateTime createdAt;

    static VoiceBubbleCreationReceiptDto fromJson(const Json &json);
};

// The answer of create, receipt lookup, archive and light.
struct VoiceBubbleResponseDto final {
    VoiceBubbleDto voiceBubble;
    std::optional<VoiceBubbleCreationReceiptDto> creationReceipt; // null: none
    std::optional<bool> replayed;                                 // null: none

    static VoiceBubbleResponseDto fromJson(const Json &json);
};
