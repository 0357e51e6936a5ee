/*
 * Each function copies the whole state, changes one field and returns the copy, so the controller
 * can chain several changes and publish them with a single changed().
 */
#include "features/account_profile/controllers/account_profile_state.h"

AccountProfileState AccountProfileState::withStagedAvatar(std::optional<AvatarUploadCandidate> candidate) const
{
    AccountProfileState next = *this;
    next.stagedAvatar = std::move(candidate);
    return next;
}

AccountProfileState AccountProfileState::withRemoveCurrentAvatar(bool remove) const
{
    AccountProfileState next = *this;
    // Independent of stagedAvatar here; the controller sets both together so that a staged picture
    // and a removal exclude each other.
    next.removeCurrentAvatar = remove;
    return next;
}

AccountProfileState AccountProfileState::withSaving(bool value) const
{
    AccountProfileState next = *this;
    next.saving = value;
    return next;
}

AccountProfileState AccountProfileState::withFailure(std::optional<ApiFailure> value) const
{
    AccountProfileState next = *this;
    next.failure = std::move(value);
    return next;
}

AccountProfileState AccountProfileState::withUploadProgress(std::optional<double> value) const
{
    AccountProfileState next = *this;
    // nullopt means no progress is shown; the range is enforced by the caller.
    next.uploadProgress = value;
    return next;
}
