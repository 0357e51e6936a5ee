/*
 * Makes changed copies of a user: a with… method copies the whole value, moves its argument into
 * one field and leaves the original untouched. none() returns one shared constant without access
 * or role.
 */
#include "features/session/domain/entities/current_user.h"

const CurrentUserOpsAccess &CurrentUserOpsAccess::none()
{
    static const CurrentUserOpsAccess value;
    return value;
}

CurrentUser CurrentUser::withDisplayName(QString name) const
{
    CurrentUser copy = *this;
    copy.displayName = std::move(name);
    return copy;
}

CurrentUser CurrentUser::withAvatarMediaId(std::optional<QString> mediaId) const
{
    CurrentUser copy = *this;
    copy.avatarMediaId = std::move(mediaId);
    return copy;
}

CurrentUser CurrentUser::withDefaultIsland(IslandSummary island) const
{
    CurrentUser copy = *this;
    copy.defaultIsland = std::move(island);
    return copy;
}
