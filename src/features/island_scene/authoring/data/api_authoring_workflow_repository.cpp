/*
 * Turns authoring operations on an island into API calls and their JSON answers into typed values.
 * A method captures the API client and its arguments by value and hands the work to workflowCall,
 * which supplies the token source and has the principal checked afterwards. Inside, the path
 * helpers validate the ids, the client sends the request, and a decoder lambda builds the result,
 * comparing the id in the answer with the one asked for where the lambda captures one. A broken
 * rule on either side is a FormatError, which asWorkflowData turns into one ApiFailure.
 */
#include "features/island_scene/authoring/data/api_authoring_workflow_repository.h"

#include "core/network/api_data_decoder.h"
#include "core/network/api_failure.h"
#include "core/network/stored_principal_call.h"
#include "core/network/vantrel_api_client.h"
#include "features/island_scene/authoring/domain/authoring_job_decoders.h"
#include "features/island_scene/authoring/domain/authoring_requests.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

namespace {

using Supplier = std::shared_ptr<ApiAccessTokenSupplier>;

// Sent as query parameters by checkJob, detail and recovery. The cancel, cancelRequest and discard
// calls carry the same pair inside their path text.
const ApiQueryParameters userDecision = {{QStringLiteral("userDecision"), QStringLiteral("1")}};

// The id is validated first and then escaped as one path segment, so a bad id stops the call
// before a URL exists. For a valid id "a1" the result is "/islands/a1/scene-world", and
// workflowsPath extends it to "/islands/a1/scene-world/authoring-workflows".
QString basePath(const QString &islandId)
{
    return QStringLiteral("/islands/") + apiPathSegment(authoringIdentifier(islandId)) + QStringLiteral("/scene-world");
}

QString workflowsPath(const QString &islandId)
{
    return basePath(islandId) + QStringLiteral("/authoring-workflows");
}

QString jobPath(const QString &islandId, const QString &jobId)
{
    return workflowsPath(islandId) + u'/' + apiPathSegment(authoringIdentifier(jobId));
}

// The request id goes in without apiPathSegment, because the hex digits and hyphens of a UUID need
// no escaping.
QString requestPath(const QString &islandId, const QString &clientRequestId)
{
    return workflowsPath(islandId) + QStringLiteral("/by-request/") + authoringUuid(clientRequestId);
}

// Sets nothing but the body, which is why the POST calls that need userDecision write it into the
// path.
ApiPostOptions withBody(Json body)
{
    ApiPostOptions options;
    options.body = std::move(body);
    return options;
}

// Format errors (an invalid id before sending, an answer that breaks a rule) become the one
// failure of bad workflow data; everything else passes as it is.
template <typename T>
QCoro::Task<T> asWorkflowData(QCoro::Task<T> work)
{
    auto outcome = co_await async::attempt<FormatError>(std::move(work));
    if (outcome.failure()) {
        throw ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_AUTHORING_WORKFLOW_DATA"),
                         QStringLiteral("造景任务响应无效。"));
    }
    co_return std::move(outcome).value();
}

// One call with its own stored-token supplier; the principal check runs after it whatever its
// outcome, so a sign-in change during the call wins over the call's own result.
template <typename Call>
auto workflowCall(std::shared_ptr<AuthTokenStorage> tokens, Call call)
{
    return storedPrincipalCall(std::move(tokens), [call = std::move(call)](Supplier supplier) {
        // The calls below are plain lambdas, not coroutines, so a path helper can throw before
        // they return a task. Going through invokeTask keeps that throw inside the task that
        // asWorkflowData awaits, and an invalid id ends as the same ApiFailure as a bad answer.
        return asWorkflowData(async::invokeTask(call, std::move(supplier)));
    });
}

// Decodes the answer as a full detail and keeps its summary, after checking that it is about the
// requested job. checkJob asks for metadata only, discard does not; both share this id check.
AuthoringSummary summaryOfJob(const Json &data, const QString &jobId, bool metadataOnly)
{
    AuthoringSummary summary = decodeAuthoringDetail(data, metadataOnly).summary;
    requireDurableAuthoringData(summary.jobId == jobId);
    return summary;
}

} // namespace

ApiAuthoringWorkflowRepository::ApiAuthoringWorkflowRepository(std::shared_ptr<VantrelApiClient> api,
                                                               std::shared_ptr<AuthTokenStorage> tokens)
    : _api(std::move(api)), _tokens(std::move(tokens))
{
}

// Succeeds only with an accepted receipt for the request's own id; the other kinds of receipt that
// the decoder can return count as invalid data here, while byRequest hands them to the caller.
// That check runs on the answer, after the request was sent, so its failure does not prove that
// nothing was created. byRequest with the same client request id can find out.
QCoro::Task<AuthoringAcceptedReceipt> ApiAuthoringWorkflowRepository::create(QString islandId,
                                                                            AuthoringCreateRequest request)
{
    return workflowCall(_tokens, [api = _api, islandId, request](Supplier supplier) {
        const QString requestId = request.clientRequestId();
        return api->postData<AuthoringAcceptedReceipt>(
            workflowsPath(islandId), std::move(supplier),
            [requestId](const Json &data) {
                const AuthoringCreateReceipt receipt = decodeAuthoringCreateReceipt(data);
                const auto *accepted = std::get_if<AuthoringAcceptedReceipt>(&receipt);
                // The pointer is null when the receipt holds another alternative, so it is tested
                // before the id is read through it.
                requireDurableAuthoringData(accepted && accepted->clientRequestId == requestId);
                return *accepted;
            },
            withBody(request.toJson()));
    });
}

// Looks up what became of a create call by the id its sender chose, and returns whichever kind of
// receipt the service reports.
QCoro::Task<AuthoringCreateReceipt> ApiAuthoringWorkflowRepository::byRequest(QString islandId, QString clientRequestId)
{
    return workflowCall(_tokens, [api = _api, islandId, clientRequestId](Supplier supplier) {
        const QString path = requestPath(islandId, clientRequestId);
        // The answer is compared with the result of authoringUuid, the same form that went into
        // the path, and not with the caller's own spelling of the id.
        return api->getData<AuthoringCreateReceipt>(
            path, std::move(supplier), [requestId = authoringUuid(clientRequestId)](const Json &data) {
                AuthoringCreateReceipt receipt = decodeAuthoringCreateReceipt(data);
                requireDurableAuthoringData(clientRequestIdOf(receipt) == requestId);
                return receipt;
            });
    });
}

// Cancels by client request id, so it works without a job id. The receipt inside the cancellation
// must name the same request, or the answer is refused.
QCoro::Task<AuthoringRequestCancellation> ApiAuthoringWorkflowRepository::cancelRequest(QString islandId,
                                                                                       QString clientRequestId)
{
    return workflowCall(_tokens, [api = _api, islandId, clientRequestId](Supplier supplier) {
        const QString path = requestPath(islandId, clientRequestId) + QStringLiteral("/cancel?userDecision=1");
        return api->postData<AuthoringRequestCancellation>(
            path, std::move(supplier),
            [requestId = authoringUuid(clientRequestId)](const Json &data) {
                AuthoringRequestCancellation cancellation = decodeAuthoringRequestCancellation(data);
                requireDurableAuthoringData(clientRequestIdOf(cancellation.receipt) == requestId);
                return cancellation;
            },
            withBody(Json::object()));
    });
}

// Reads the same address as detail but has the answer decoded as metadata only and returns just
// the summary.
QCoro::Task<AuthoringSummary> ApiAuthoringWorkflowRepository::checkJob(QString islandId, QString jobId)
{
    return workflowCall(_tokens, [api = _api, islandId, jobId](Supplier supplier) {
        return api->getData<AuthoringSummary>(
            jobPath(islandId, jobId), std::move(supplier),
            [jobId](const Json &data) { return summaryOfJob(data, jobId, true); }, {.queryParameters = userDecision});
    });
}

// Returns the whole decoded detail. The job id sits in its summary, so the check reads it from
// there.
QCoro::Task<AuthoringDetail> ApiAuthoringWorkflowRepository::detail(QString islandId, QString jobId)
{
    return workflowCall(_tokens, [api = _api, islandId, jobId](Supplier supplier) {
        return api->getData<AuthoringDetail>(
            jobPath(islandId, jobId), std::move(supplier),
            [jobId](const Json &data) {
                AuthoringDetail detail = decodeAuthoringDetail(data);
                requireDurableAuthoringData(detail.summary.jobId == jobId);
                return detail;
            },
            {.queryParameters = userDecision});
    });
}

// The cancellation answer has a decoder of its own, which is given the job id, so this call does
// not go through summaryOfJob as discard does.
QCoro::Task<AuthoringSummary> ApiAuthoringWorkflowRepository::cancel(QString islandId, QString jobId)
{
    return workflowCall(_tokens, [api = _api, islandId, jobId](Supplier supplier) {
        return api->postData<AuthoringSummary>(
            jobPath(islandId, jobId) + QStringLiteral("/cancel?userDecision=1"), std::move(supplier),
            [jobId](const Json &data) { return decodeAuthoringCancellationSummary(data, jobId); },
            withBody(Json::object()));
    });
}

// Sends the revision the caller last knew in the body, as expectedRevision.
QCoro::Task<AuthoringSummary> ApiAuthoringWorkflowRepository::discard(QString islandId, QString jobId,
                                                                      std::int64_t expectedRevision)
{
    return workflowCall(_tokens, [api = _api, islandId, jobId, expectedRevision](Supplier supplier) {
        const QString path = jobPath(islandId, jobId) + QStringLiteral("/discard?userDecision=1");
        // Checked before the request is made: -1, or a value above maximumAuthoringInteger, fails
        // as invalid workflow data and nothing is sent.
        requireDurableAuthoringData(expectedRevision >= 0 && expectedRevision <= maximumAuthoringInteger);
        Json body = Json::object();
        body["expectedRevision"] = expectedRevision;
        return api->postData<AuthoringSummary>(
            path, std::move(supplier), [jobId](const Json &data) { return summaryOfJob(data, jobId, false); },
            withBody(std::move(body)));
    });
}

// Applies the job's result to the scene under the caller's idempotency key. Keep that key when the
// outcome is unclear, since applyReceipt needs it to ask for the receipt.
QCoro::Task<AuthoringApplyResult> ApiAuthoringWorkflowRepository::apply(QString islandId, QString jobId,
                                                                        QString idempotencyKey,
                                                                        AuthoringApplyRequest request)
{
    return workflowCall(_tokens, [api = _api, islandId, jobId, idempotencyKey, request](Supplier supplier) {
        const QString path = jobPath(islandId, jobId) + QStringLiteral("/apply");
        ApiSceneMutationOptions options;
        options.body = request.toJson();
        // The one call here that turns replay off: an apply changes the scene, so it is not to be
        // sent a second time by itself after an authentication recovery.
        options.replayAfterAuthRecovery = false;
        // The expected scene version and the validated key travel as arguments of their own, next
        // to the body.
        return api->postSceneMutationData<AuthoringApplyResult>(
            path, std::move(supplier), [](const Json &data) { return decodeAuthoringApplyResult(data); },
            request.expectedSceneVersion(), authoringIdempotencyKey(idempotencyKey), std::move(options));
    });
}

// Asks for the record of an earlier apply without applying again. The key passes through the same
// authoringIdempotencyKey check as in apply, so the same input gives the same key in both calls.
QCoro::Task<AuthoringApplyReceipt> ApiAuthoringWorkflowRepository::applyReceipt(QString islandId, QString jobId,
                                                                               QString idempotencyKey)
{
    return workflowCall(_tokens, [api = _api, islandId, jobId, idempotencyKey](Supplier supplier) {
        const QString path = jobPath(islandId, jobId) + QStringLiteral("/apply-receipt");
        return api->getData<AuthoringApplyReceipt>(
            path, std::move(supplier),
            [jobId](const Json &data) {
                AuthoringApplyReceipt receipt = decodeAuthoringApplyReceipt(data);
                requireDurableAuthoringData(receipt.jobId == jobId);
                return receipt;
            },
            {.idempotencyKey = authoringIdempotencyKey(idempotencyKey)});
    });
}

// Concerns the island and not one job, so its address hangs directly under basePath and there is
// no job id to compare.
QCoro::Task<AuthoringRecovery> ApiAuthoringWorkflowRepository::recovery(QString islandId)
{
    return workflowCall(_tokens, [api = _api, islandId](Supplier supplier) {
        return api->getData<AuthoringRecovery>(
            basePath(islandId) + QStringLiteral("/authoring-recovery"), std::move(supplier),
            [](const Json &data) { return decodeAuthoringRecovery(data); }, {.queryParameters = userDecision});
    });
}

// Takes no job and sends no userDecision; the answer is only decoded.
QCoro::Task<AuthoringAvailability> ApiAuthoringWorkflowRepository::availability(QString islandId)
{
    return workflowCall(_tokens, [api = _api, islandId](Supplier supplier) {
        return api->getData<AuthoringAvailability>(workflowsPath(islandId) + QStringLiteral("/availability"),
                                                   std::move(supplier),
                                                   [](const Json &data) { return decodeAuthoringAvailability(data); });
    });
}

// A read of the job's quality data; the view must name the job asked for, or it is refused as
// invalid workflow data.
QCoro::Task<AuthoringQualityView> ApiAuthoringWorkflowRepository::quality(QString islandId, QString jobId)
{
    return workflowCall(_tokens, [api = _api, islandId, jobId](Supplier supplier) {
        return api->getData<AuthoringQualityView>(
            jobPath(islandId, jobId) + QStringLiteral("/quality"), std::move(supplier), [jobId](const Json &data) {
                AuthoringQualityView view = decodeAuthoringQualityView(data);
                requireDurableAuthoringData(view.jobId == jobId);
                return view;
            });
    });
}
