/*
 * Checks an island name and builds the failure for a bad one; trimming comes first, so 80 letters
 * between two spaces still pass.
 */
#include "features/islands/domain/island_name_rules.h"

#include "core/network/api_failure.h"

std::optional<QString> validIslandName(const QString &name)
{
    QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > maxIslandNameLength)
        return std::nullopt;
    return trimmed;
}

ApiFailure islandNameInvalid()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("ISLAND_NAME_INVALID"),
                      QStringLiteral("岛名需要填写 1 至 80 个字符。"));
}
