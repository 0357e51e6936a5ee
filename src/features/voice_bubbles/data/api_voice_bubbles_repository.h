#pragma once

#include "features/voice_bubbles/domain/voice_bubbles_repository.h"

#include <memory>

class AuthTokenStorage;
class VoiceBubblesRemoteDataSource;
class VoiceBubbleCreationReceiptsRemoteDataSource;
struct VoiceBubbleResponseDto;

// Voice bubbles through the stored access token. Every operation checks after its call, success
// or failure, that the signed-in principal is still the one it started with. Creations with an
// upload intent key and receipt lookups are accepted only with a receipt that fits the key, the
// island, the bubble and its asset (INVALID_VOICE_CREATION_RECEIPT otherwise).
class ApiVoiceBubblesRepository final : public VoiceBubblesRepository, public VoiceBubbleCreationReceipts {
public:
    static constexpr int pageSize = 20;

    ApiVoiceBubblesRepository(std::shared_ptr<VoiceBubblesRemoteDataSource> remote,
                              std::shared_ptr<VoiceBubbleCreationReceiptsRemoteDataSource> receipts,
                              std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<VoiceBubbleList> fetchVoiceBubbles(QString islandId) override;
    QCoro::Task<VoiceBubble> createVoiceBubble(QString islandId, CreateVoiceBubbleRequest request) override;
    QCoro::Task<VoiceBubble> archiveVoiceBubble(QString bubbleId, QString islandId) override;
    QCoro::Task<VoiceBubble> lightVoiceBubble(QString bubbleId, QString islandId) override;
    QCoro::Task<std::optional<VoiceBubbleCreationResult>> fetchCreationReceipt(QString islandId,
                                                                               QString uploadIntentKey) override;

    // The creation the response reports, when its receipt fits; else the failure.
    [[nodiscard]] static VoiceBubbleCreationResult receiptOf(const VoiceBubbleResponseDto &response, const QString &islandId,
                                                             const QString &uploadIntentKey);

private:
    std::shared_ptr<VoiceBubblesRemoteDataSource> _remote;
    std::shared_ptr<VoiceBubbleCreationReceiptsRemoteDataSource> _receipts;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
