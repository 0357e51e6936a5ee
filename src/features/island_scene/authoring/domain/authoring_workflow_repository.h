#pragma once

#include "features/island_scene/authoring/domain/authoring_availability.h"
#include "features/island_scene/authoring/domain/authoring_job.h"

#include <QString>

#include <qcoro/qcorotask.h>

class AuthoringApplyRequest;
class AuthoringCreateRequest;

// The client's whole contract with the authoring service of an island's scene world. Every
// operation gives its value or fails with ApiFailure; writes are never sent twice from here (the
// callers journal them first and look their outcome up instead of re-sending).
class AuthoringWorkflowRepository {
public:
    virtual ~AuthoringWorkflowRepository() = default;

    // Accepted with the request's client request id, or the failure.
    virtual QCoro::Task<AuthoringAcceptedReceipt> create(QString islandId, AuthoringCreateRequest request) = 0;
    // The request's receipt; 404 SCENE_WORLD_AUTHORING_REQUEST_NOT_FOUND when it never arrived.
    virtual QCoro::Task<AuthoringCreateReceipt> byRequest(QString islandId, QString clientRequestId) = 0;
    virtual QCoro::Task<AuthoringRequestCancellation> cancelRequest(QString islandId, QString clientRequestId) = 0;
    // The job's detail without its candidate.
    virtual QCoro::Task<AuthoringSummary> checkJob(QString islandId, QString jobId) = 0;
    // The job's detail with its candidate when it can be previewed.
    virtual QCoro::Task<AuthoringDetail> detail(QString islandId, QString jobId) = 0;
    virtual QCoro::Task<AuthoringSummary> cancel(QString islandId, QString jobId) = 0;
    virtual QCoro::Task<AuthoringSummary> discard(QString islandId, QString jobId, std::int64_t expectedRevision) = 0;
    // A scene write under the key, never replayed after an authentication recovery.
    virtual QCoro::Task<AuthoringApplyResult> apply(QString islandId, QString jobId, QString idempotencyKey,
                                                    AuthoringApplyRequest request) = 0;
    // The apply recorded under the key; 404 SCENE_WORLD_AUTHORING_APPLY_RECEIPT_NOT_FOUND when none.
    virtual QCoro::Task<AuthoringApplyReceipt> applyReceipt(QString islandId, QString jobId,
                                                            QString idempotencyKey) = 0;
    virtual QCoro::Task<AuthoringRecovery> recovery(QString islandId) = 0;
    virtual QCoro::Task<AuthoringAvailability> availability(QString islandId) = 0;
    virtual QCoro::Task<AuthoringQualityView> quality(QString islandId, QString jobId) = 0;
};
