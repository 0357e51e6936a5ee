#pragma once

#include "core/network/api_failure.h"
#include "features/client_update/domain/client_release_policy.h"

#include <optional>

enum class ClientUpdatePhase { checking, allowed, recommended, required, error };

// The client-update gate's one state value.
struct ClientUpdateState {
    ClientUpdatePhase phase = ClientUpdatePhase::checking;
    // Absent while checking, in the error phase and when a development build is allowed.
    std::optional<ClientReleasePolicy> policy;
    // Why the check failed (error), or the API failure that demanded the update (required).
    std::optional<ApiFailure> failure;
    // Recommended only: snoozed or dismissed, so the banner is hidden.
    bool recommendationDismissed = false;

    // Recommended and not dismissed: the recommendation banner is wanted.
    [[nodiscard]] bool bannerWanted() const
    {
        return phase == ClientUpdatePhase::recommended && !recommendationDismissed;
    }
};

enum class ClientUpdateStage { checking, downloading, verifying, installing };

struct ClientUpdateProgress {
    ClientUpdateStage stage = ClientUpdateStage::checking;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0; // 0 when the size is not given

    // Absent without a known total; otherwise received over total, clamped to 0..1.
    [[nodiscard]] std::optional<double> fraction() const
    {
        if (totalBytes < 1) {
            return std::nullopt;
        }
        const double value = static_cast<double>(receivedBytes) / static_cast<double>(totalBytes);
        return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
    }
};
