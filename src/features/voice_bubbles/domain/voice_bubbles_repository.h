#pragma once

#include "features/voice_bubbles/domain/voice_bubble_values.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// An island's voice bubbles at the service. Failures are ApiFailure; a change of the signed-in
// principal during a call ends it with AUTH_CONTEXT_CHANGED.
class VoiceBubblesRepository {
public:
    virtual ~VoiceBubblesRepository() = default;

    // The first 20 bubbles, newest first as the service orders them.
    [[nodiscard]] virtual QCoro::Task<VoiceBubbleList> fetchVoiceBubbles(QString islandId) = 0;
    // With an upload intent key the answer must carry a receipt for that key, the request's asset
    // and duration.
    [[nodiscard]] virtual QCoro::Task<VoiceBubble> createVoiceBubble(QString islandId, CreateVoiceBubbleRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceBubble> archiveVoiceBubble(QString bubbleId, QString islandId) = 0;
    [[nodiscard]] virtual QCoro::Task<VoiceBubble> lightVoiceBubble(QString bubbleId, QString islandId) = 0;
};

// What the service remembers of a creation by its upload intent key.
class VoiceBubbleCreationReceipts {
public:
    virtual ~VoiceBubbleCreationReceipts() = default;

    // None when the service made no bubble under that key.
    [[nodiscard]] virtual QCoro::Task<std::optional<VoiceBubbleCreationResult>> fetchCreationReceipt(
        QString islandId, QString uploadIntentKey) = 0;
};
