/*
 * Decodes the voice-bubble payloads from JSON and converts the list into its domain form. Decoding
 * goes from the outside in, and an exception from a nested DTO passes through unchanged, so there
 * are no partly filled results.
 */
#include "features/voice_bubbles/data/voice_bubble_dtos.h"

#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/json/json_readers.h"

VoiceBubbleListDto VoiceBubbleListDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    const Json &list = wire::field(object, "voiceBubbles");
    if (!list.is_array())
        throw FormatError("Missing voiceBubbles list.");
    VoiceBubbleListDto dto;
    dto.voiceBubbles.reserve(static_cast<qsizetype>(list.size()));
    // One bubble that does not decode fails the whole list; it is not skipped.
    for (const Json &element : list)
        dto.voiceBubbles.append(VoiceBubbleDto::fromJson(element));
    dto.nextCursor = wire::optionalTrimmedString(wire::field(object, "nextCursor"));
    return dto;
}

// Keeps the order of the bubbles and hands the cursor on unchanged.
VoiceBubbleList VoiceBubbleListDto::toDomain() const
{
    VoiceBubbleList list;
    list.voiceBubbles.reserve(voiceBubbles.size());
    for (const VoiceBubbleDto &bubble : voiceBubbles)
        list.voiceBubbles.append(bubble.toDomain());
    list.nextCursor = nextCursor;
    return list;
}

VoiceBubbleCreationReceiptDto VoiceBubbleCreationReceiptDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceBubbleCreationReceiptDto dto;
    dto.uploadIntentKey = voiceBubbleRequiredString(object, "uploadIntentKey");
    dto.islandId = voiceBubbleRequiredString(object, "islandId");
    dto.mediaAssetId = voiceBubbleRequiredString(object, "mediaAssetId");
    dto.voiceBubbleId = voiceBubbleRequiredString(object, "voiceBubbleId");
    dto.createdAt = wire::requiredDateTime(object, {"createdAt"});
    return dto;
}

VoiceBubbleResponseDto VoiceBubbleResponseDto::fromJson(const Json &json)
{
    const Json &object = wire::asMap(json);
    VoiceBubbleResponseDto dto;
    dto.voiceBubble = VoiceBubbleDto::fromJson(wire::field(object, "voiceBubble"));
    // Null leaves the receipt empty, but any other value has to decode completely. Whether a
    // receipt was required is for the caller to decide.
    if (const Json &receipt = wire::field(object, "creationReceipt"); !receipt.is_null())
        dto.creationReceipt = VoiceBubbleCreationReceiptDto::fromJson(receipt);
    if (const Json &replayed = wire::field(object, "replayed"); !replayed.is_null()) {
        // No conversion takes place: the text "true" or the number 1 throws here.
        if (!replayed.is_boolean())
            throw FormatError("Invalid voice receipt replay flag.");
        dto.replayed = replayed.get<bool>();
    }
    return dto;
}
