/*
 * Abstract coroutine interfaces to the voice-bubble requests: one lists, creates, archives and
 * lights bubbles, the other looks up a creation by island and upload intent key. The suppliers are
 * shared pointers and the strings are passed by value, so a suspended request keeps its own copies
 * and does not depend on the caller's variables. The receipt lookup returns the same DTO as
 * createVoiceBubble.
 */
#pragma once

#include "features/voice_bubbles/data/voice_bubble_dtos.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class ApiAccessTokenSupplier;

// The voice-bubble requests and their decoding. Each takes the supplier of its access token
// first; failures are ApiFailure (malformed data as INVALID_VOICE_BUBBLE_DATA).
class VoiceBubblesRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~VoiceBubblesRemoteDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<VoiceBubbleListDto> getVoiceBubbles(Supplier supplier, QString islandId, int limit) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceBubbleResponseDto> createVoiceBubble(Supplier supplier, QString islandId,
                                                                               CreateVoiceBubbleRequest request) = 0;
    // The bubble id comes before the island id here and in lightVoiceBubble. Both are QString, so
    // swapped arguments would still compile.
    [[nodiscard]] virtual QCoro::Task<VoiceBubbleResponseDto> archiveVoiceBubble(Supplier supplier, QString bubbleId,
                                                                                QString islandId) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceBubbleResponseDto> lightVoiceBubble(Supplier supplier, QString bubbleId,
                                                                              QString islandId) = 0;
};

class VoiceBubbleCreationReceiptsRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~VoiceBubbleCreationReceiptsRemoteDataSource() = default;

    [[nodiscard]] virtual QCoro::Task<VoiceBubbleResponseDto> getCreationReceipt(Supplier supplier, QString islandId,
                                                                                QString uploadIntentKey) = 0;
};
