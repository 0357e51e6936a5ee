#pragma once

#include "core/network/api_failure.h"
#include "features/account_profile/domain/avatar_crop.h"
#include "features/session/domain/entities/current_user.h"

#include <optional>

// The account profile edit: the profile's user, the staged avatar picture (also the page's
// preview), whether the next save clears the avatar, and the save's progress and failure.
struct AccountProfileState {
    CurrentUser user;
    std::optional<AvatarUploadCandidate> stagedAvatar;
    bool removeCurrentAvatar = false;
    bool saving = false;
    std::optional<ApiFailure> failure;
    std::optional<double> uploadProgress; // 0..1

    [[nodiscard]] AccountProfileState withStagedAvatar(std::optional<AvatarUploadCandidate> candidate) const;
    [[nodiscard]] AccountProfileState withRemoveCurrentAvatar(bool remove) const;
    [[nodiscard]] AccountProfileState withSaving(bool value) const;
    [[nodiscard]] AccountProfileState withFailure(std::optional<ApiFailure> value) const;
    [[nodiscard]] AccountProfileState withUploadProgress(std::optional<double> value) const;
};
