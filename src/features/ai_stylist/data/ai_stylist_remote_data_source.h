/*
 * Separates what the stylist asks of the service from how it is sent: an abstract source and its
 * HTTP implementation. A call takes a token supplier, a finished JSON body and the island id, and
 * gives a decoded transfer object.
 */
#pragma once

#include "features/ai_stylist/data/ai_stylist_dto.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class ApiAccessTokenSupplier;
class VantrelApiClient;

// The stylist's paths under /islands/{islandId}/ai-style/.
class AiStylistRemoteDataSource {
public:
    using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;
    virtual ~AiStylistRemoteDataSource() = default;

    // Arguments are passed by value, as the returned task can outlive the caller's variables.
    virtual QCoro::Task<AiStylePlansResponseDto> plan(Supplier supplier, Json body, QString islandId) = 0;
    virtual QCoro::Task<AiStylePreviewResponseDto> preview(Supplier supplier, Json body, QString islandId) = 0;
};

class HttpAiStylistRemoteDataSource final : public AiStylistRemoteDataSource {
public:
    explicit HttpAiStylistRemoteDataSource(std::shared_ptr<VantrelApiClient> api);

    QCoro::Task<AiStylePlansResponseDto> plan(Supplier supplier, Json body, QString islandId) override;
    QCoro::Task<AiStylePreviewResponseDto> preview(Supplier supplier, Json body, QString islandId) override;

private:
    // Each request gets its own shared copy, so a running one does not depend on this object's
    // lifetime.
    std::shared_ptr<VantrelApiClient> _api;
};
