#pragma once

// The strict reader of the health answer's "screenSharing" block. It never fails the health
// answer: absent or null gives none (the service reports no screen sharing), and a block that
// breaks any rule gives OpsScreenSharingOverview::unreadableOverview().

#include "features/ops/domain/models/ops_screen_sharing.h"
#include "shared/json/json_fwd.h"

#include <optional>

[[nodiscard]] std::optional<OpsScreenSharingOverview> decodeOpsScreenSharing(const Json &value);

// The block read without the guard: FormatError with the message of the first broken rule
// ("Screen ops count.", "Screen connection denominator.", ...). For tests that name the rule.
[[nodiscard]] OpsScreenSharingOverview readOpsScreenSharing(const Json &value);
