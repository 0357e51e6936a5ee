#pragma once

#include "features/ai_stylist/domain/ai_stylist_repository.h"

#include <memory>

class AiStylistRemoteDataSource;
class AuthTokenStorage;

// Each call with a fresh stored-token supplier, checked against the signed-in principal after it
// succeeded or failed (a changed principal fails it with AUTH_CONTEXT_CHANGED).
class ApiAiStylistRepository final : public AiStylistRepository {
public:
    ApiAiStylistRepository(std::shared_ptr<AiStylistRemoteDataSource> remote, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<QList<AiStylePlan>> plan(QString islandId, AiStyleOptions options, std::optional<QString> prompt) override;
    QCoro::Task<AiStylePreviewResult> preview(QString islandId, AiStyleOptions options, QString planId,
                                              std::optional<QString> prompt) override;

private:
    std::shared_ptr<AiStylistRemoteDataSource> _remote;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
