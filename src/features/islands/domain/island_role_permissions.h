#pragma once

#include <QString>

#include <optional>

// What a member role allows in the island's user interface. Roles are the wire strings "OWNER",
// "ADMIN", "BUILDER", "MEMBER" and "VISITOR", compared upper-cased; an absent role allows nothing.
namespace IslandRolePermissions {

[[nodiscard]] bool canCreateBuildProposal(const std::optional<QString> &role); // OWNER, ADMIN, MEMBER, BUILDER
[[nodiscard]] bool canManageScene(const std::optional<QString> &role);         // OWNER, ADMIN, BUILDER
[[nodiscard]] bool isOwnerOrAdmin(const std::optional<QString> &role);         // OWNER, ADMIN

} // namespace IslandRolePermissions

// "岛主", "管理员", "建设者", "成员", "访客"; any other role "成员".
[[nodiscard]] QString islandRoleLabel(const QString &role);
// "我的岛", "协作管理" (ADMIN and BUILDER), "成员访问", "访客访问"; any other role "岛屿访问".
[[nodiscard]] QString islandRelationshipLabel(const QString &role);
// OWNER only.
[[nodiscard]] bool islandRoleOwnsIsland(const QString &role);
// ADMIN and BUILDER: the islands the user helps manage.
[[nodiscard]] bool islandRoleHelpsManageIsland(const QString &role);
