/*
 * Maps a wire role to permissions, ownership tests and Chinese labels. Each function upper-cases
 * the role and compares it with fixed strings, so "owner" matches while " OWNER" with a space does
 * not. An unknown role gets no permission but still gets a label.
 */
#include "features/islands/domain/island_role_permissions.h"

#include <initializer_list>

namespace {

bool roleIsOneOf(const std::optional<QString> &role, std::initializer_list<const char *> roles)
{
    if (!role)
        return false;
    // QString::toUpper ignores the system locale, so "admin" becomes "ADMIN" under Turkish
    // settings too.
    const QString upper = role->toUpper();
    for (const char *candidate : roles) {
        if (upper == QLatin1String(candidate))
            return true;
    }
    return false;
}

} // namespace

namespace IslandRolePermissions {

bool canCreateBuildProposal(const std::optional<QString> &role)
{
    return roleIsOneOf(role, {"OWNER", "ADMIN", "MEMBER", "BUILDER"});
}

bool canManageScene(const std::optional<QString> &role)
{
    // MEMBER is the one role that may create a build proposal but not manage the scene.
    return roleIsOneOf(role, {"OWNER", "ADMIN", "BUILDER"});
}

bool isOwnerOrAdmin(const std::optional<QString> &role)
{
    return roleIsOneOf(role, {"OWNER", "ADMIN"});
}

} // namespace IslandRolePermissions

QString islandRoleLabel(const QString &role)
{
    const QString upper = role.toUpper();
    if (upper == QLatin1String("OWNER"))
        return QStringLiteral("岛主");
    if (upper == QLatin1String("ADMIN"))
        return QStringLiteral("管理员");
    if (upper == QLatin1String("BUILDER"))
        return QStringLiteral("建设者");
    if (upper == QLatin1String("VISITOR"))
        return QStringLiteral("访客");
    // MEMBER has no test of its own and shares this fallback with unknown roles.
    return QStringLiteral("成员");
}

QString islandRelationshipLabel(const QString &role)
{
    const QString upper = role.toUpper();
    if (upper == QLatin1String("OWNER"))
        return QStringLiteral("我的岛");
    if (upper == QLatin1String("ADMIN") || upper == QLatin1String("BUILDER"))
        return QStringLiteral("协作管理");
    if (upper == QLatin1String("MEMBER"))
        return QStringLiteral("成员访问");
    if (upper == QLatin1String("VISITOR"))
        return QStringLiteral("访客访问");
    return QStringLiteral("岛屿访问");
}

bool islandRoleOwnsIsland(const QString &role)
{
    return role.toUpper() == QLatin1String("OWNER");
}

bool islandRoleHelpsManageIsland(const QString &role)
{
    const QString upper = role.toUpper();
    // OWNER gives false, so an island never counts as both owned and helped.
    return upper == QLatin1String("ADMIN") || upper == QLatin1String("BUILDER");
}
