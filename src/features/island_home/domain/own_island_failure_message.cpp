/*
 * Picks the text for a failed creation; the missing-name code is tested first, so it wins over an
 * offline kind.
 */
#include "features/island_home/domain/own_island_failure_message.h"

#include "core/network/api_failure.h"

QString postShareOwnIslandFailureMessage(const ApiFailure &failure)
{
    if (failure.code() == u"ISLAND_NAME_REQUIRED")
        return QStringLiteral("请输入岛名。");
    if (failure.kind() == ApiFailureKind::offline)
        return QStringLiteral("网络连接不稳定，重试时不会重复创建岛。");
    return QStringLiteral("创建岛暂时没有完成，请稍后重试。");
}
