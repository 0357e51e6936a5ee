/*
 * Wraps each AI usage operation in a std::function that takes a token supplier and calls the data
 * source, then hands it to storedPrincipalCall with the shared token storage. The methods are
 * plain functions, not coroutines: they return the task they are given and await nothing
 * themselves. Each wrapped call therefore owns copies of its arguments and a shared_ptr to the
 * data source, and reads neither the caller's variables nor this object later. Results pass
 * through unmapped, because the data source already answers in domain records.
 */
#include "features/ops/data/repositories/api_ops_ai_repository.h"

#include "core/network/stored_principal_call.h"
#include "features/ops/data/data_sources/ops_ai_remote_data_source.h"

#include <functional>

using Supplier = OpsAiRemoteDataSource::Supplier;

namespace {

// storedPrincipalCall copies its call into a co_await expression: a std::function there, never a
// lambda, which GCC 12 would destroy twice.
template <typename T>
using Call = std::function<QCoro::Task<T>(Supplier)>;

} // namespace

ApiOpsAiRepository::ApiOpsAiRepository(std::shared_ptr<OpsAiRemoteDataSource> remote,
                                       std::shared_ptr<AuthTokenStorage> tokens)
    : _remote(std::move(remote)), _tokens(std::move(tokens))
{
}

QCoro::Task<OpsAiOverview> ApiOpsAiRepository::overview(Text from, Text to)
{
    return storedPrincipalCall(_tokens, Call<OpsAiOverview>([remote = _remote, from, to](Supplier supplier) {
        return remote->overview(supplier, from, to);
    }));
}

QCoro::Task<OpsAiPage<OpsAiUser>> ApiOpsAiRepository::users(Text from, QString query, Text to, Text cursor)
{
    // Both bounds and the cursor are Text with the query between them, so swapping two of them
    // still compiles. Keep the order equal to the data source's.
    return storedPrincipalCall(_tokens, Call<OpsAiPage<OpsAiUser>>([remote = _remote, from, query, to, cursor](Supplier supplier) {
        return remote->users(supplier, from, query, to, cursor);
    }));
}

QCoro::Task<OpsAiUserDetail> ApiOpsAiRepository::user(QString userId, Text islandId, Text from, Text to)
{
    return storedPrincipalCall(_tokens, Call<OpsAiUserDetail>([remote = _remote, userId, islandId, from, to](Supplier supplier) {
        return remote->user(supplier, userId, islandId, from, to);
    }));
}

QCoro::Task<OpsAiPage<OpsAiCall>> ApiOpsAiRepository::calls(QString userId, Text from, Text islandId, Text mode,
                                                            Text outcome, Text to, Text cursor)
{
    // Five Text arguments follow one another here, and the end of the range comes after the
    // outcome, not beside from. The compiler catches no mix-up among them.
    return storedPrincipalCall(
        _tokens, Call<OpsAiPage<OpsAiCall>>([remote = _remote, userId, from, islandId, mode, outcome, to,
                                              cursor](Supplier supplier) {
            return remote->calls(supplier, userId, from, islandId, mode, outcome, to, cursor);
        }));
}

QCoro::Task<OpsAiWriteReceipt> ApiOpsAiRepository::grant(QString userId, qint64 amount, qint64 expectedRevision,
                                                         Text islandId, QString kind, QString operationId,
                                                         QString reason)
{
    // The amount and the expected revision are both qint64 and adjacent, so check their order on
    // any change. The operationId comes from the caller and is never generated here.
    return storedPrincipalCall(_tokens, Call<OpsAiWriteReceipt>([remote = _remote, userId, amount, expectedRevision,
                                                                 islandId, kind, operationId, reason](Supplier supplier) {
        return remote->grant(supplier, userId, amount, expectedRevision, islandId, kind, operationId, reason);
    }));
}

QCoro::Task<OpsAiWriteReceipt> ApiOpsAiRepository::setQuota(QString userId, qint64 expectedRevision,
                                                            OpsAiQuotaLimits limits, QString operationId,
                                                            QString reason)
{
    // The limits travel as one value, so a none limit reaches the data source as none and is not
    // dropped or filled in.
    return storedPrincipalCall(_tokens, Call<OpsAiWriteReceipt>([remote = _remote, userId, expectedRevision, limits,
                                                                 operationId, reason](Supplier supplier) {
        return remote->setQuota(supplier, userId, expectedRevision, limits, operationId, reason);
    }));
}
