#pragma once

#include <QString>

#include <optional>

// What a password grant, refresh grant or sign-up of the hosted authentication service gave.
struct HostedAuthResultDto {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    // The sign-up was accepted but the address must be confirmed first; no tokens.
    bool pendingEmailConfirmation = false;

    [[nodiscard]] static HostedAuthResultDto pendingConfirmation()
    {
        return HostedAuthResultDto{std::nullopt, std::nullopt, true};
    }
};

// Which sessions a hosted logout ends: the one of the given token, or every one of the user.
enum class HostedAuthSignOutScope {
    local,
    global,
};

// "HostedAuthSignOutScope." followed by the value's name.
[[nodiscard]] QString toString(HostedAuthSignOutScope scope);
