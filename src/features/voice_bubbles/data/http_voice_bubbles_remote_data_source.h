#pragma once

#include "features/voice_bubbles/data/voice_bubbles_remote_data_source.h"
#include "shared/json/json_fwd.h"

#include <memory>

class VantrelApiClient;

// The voice-bubble routes over the API client: "/islands/{islandId}/voice-bubbles" with the ids
// URI-component encoded. Creates carry no Idempotency-Key header: the upload intent key in the
// body names the one creation.
class HttpVoiceBubblesRemoteDataSource final : public VoiceBubblesRemoteDataSource,
                                               public VoiceBubbleCreationReceiptsRemoteDataSource {
public:
    using Supplier = VoiceBubblesRemoteDataSource::Supplier;

    explicit HttpVoiceBubblesRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<VoiceBubbleListDto> getVoiceBubbles(Supplier supplier, QString islandId, int limit) override;
    QCoro::Task<VoiceBubbleResponseDto> createVoiceBubble(Supplier supplier, QString islandId,
                                                          CreateVoiceBubbleRequest request) override;
    QCoro::Task<VoiceBubbleResponseDto> archiveVoiceBubble(Supplier supplier, QString bubbleId, QString islandId) override;
    QCoro::Task<VoiceBubbleResponseDto> lightVoiceBubble(Supplier supplier, QString bubbleId, QString islandId) override;
    QCoro::Task<VoiceBubbleResponseDto> getCreationReceipt(Supplier supplier, QString islandId,
                                                           QString uploadIntentKey) override;

    // mediaAssetId, durationMs, then uploadIntentKey, a non-blank trimmed caption and the position
    // when there are.
    [[nodiscard]] static Json createBody(const CreateVoiceBubbleRequest &request);
    [[nodiscard]] static QString islandVoiceBubblesPath(const QString &islandId);

private:
    QCoro::Task<VoiceBubbleResponseDto> bubbleAction(Supplier supplier, QString bubbleId, QString islandId,
                                                     const char *action);

    std::shared_ptr<VantrelApiClient> _api;
};
