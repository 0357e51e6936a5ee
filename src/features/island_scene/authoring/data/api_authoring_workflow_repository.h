#pragma once

#include "features/island_scene/authoring/domain/authoring_workflow_repository.h"

#include <memory>

class AuthTokenStorage;
class VantrelApiClient;

// The authoring workflows of "/islands/{id}/scene-world" through the API client, with one stored
// token supplier per call. Ids are validated before anything is sent; answers are decoded
// strictly and must be about the job or request asked for. Data that breaks a rule, and an id
// that is not valid, fail with ApiFailure INVALID_AUTHORING_WORKFLOW_DATA; a candidate too large
// to preview passes through as UnsupportedSceneWorldAuthoringCandidate. A change of the signed-in
// principal during a call fails it with AUTH_CONTEXT_CHANGED whatever its own outcome. Holds no
// state of its own; calls may overlap.
class ApiAuthoringWorkflowRepository final : public AuthoringWorkflowRepository {
public:
    ApiAuthoringWorkflowRepository(std::shared_ptr<VantrelApiClient> api, std::shared_ptr<AuthTokenStorage> tokens);

    QCoro::Task<AuthoringAcceptedReceipt> create(QString islandId, AuthoringCreateRequest request) override;
    QCoro::Task<AuthoringCreateReceipt> byRequest(QString islandId, QString clientRequestId) override;
    QCoro::Task<AuthoringRequestCancellation> cancelRequest(QString islandId, QString clientRequestId) override;
    QCoro::Task<AuthoringSummary> checkJob(QString islandId, QString jobId) override;
    QCoro::Task<AuthoringDetail> detail(QString islandId, QString jobId) override;
    QCoro::Task<AuthoringSummary> cancel(QString islandId, QString jobId) override;
    QCoro::Task<AuthoringSummary> discard(QString islandId, QString jobId, std::int64_t expectedRevision) override;
    QCoro::Task<AuthoringApplyResult> apply(QString islandId, QString jobId, QString idempotencyKey,
                                            AuthoringApplyRequest request) override;
    QCoro::Task<AuthoringApplyReceipt> applyReceipt(QString islandId, QString jobId, QString idempotencyKey) override;
    QCoro::Task<AuthoringRecovery> recovery(QString islandId) override;
    QCoro::Task<AuthoringAvailability> availability(QString islandId) override;
    QCoro::Task<AuthoringQualityView> quality(QString islandId, QString jobId) override;

private:
    std::shared_ptr<VantrelApiClient> _api;
    std::shared_ptr<AuthTokenStorage> _tokens;
};
