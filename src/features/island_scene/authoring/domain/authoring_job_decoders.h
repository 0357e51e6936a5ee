#pragma once

#include "features/island_scene/authoring/domain/authoring_job.h"

#include "shared/json/json_fwd.h"

#include <span>
#include <string_view>

// Strict decoders of the authoring job documents (the "data" of the service's answers). A
// document is accepted only when its description of the job is consistent in every field; any
// broken rule fails the whole document with FormatError(invalidDurableAuthoringDataMessage). A
// detail's candidate may also fail with the candidate decoder's own FormatError or with
// UnsupportedSceneWorldAuthoringCandidate.

[[nodiscard]] AuthoringSummary decodeAuthoringSummary(const Json &value);
[[nodiscard]] AuthoringRecovery decodeAuthoringRecovery(const Json &value);
// With metadataOnly the candidate only has to be an object, and the result carries no prompt,
// preview token or candidate (they are checked all the same).
[[nodiscard]] AuthoringDetail decodeAuthoringDetail(const Json &value, bool metadataOnly = false);
// The summary of a job detail decoded with metadataOnly, whose job id must be `jobId`.
[[nodiscard]] AuthoringSummary decodeAuthoringCancellationSummary(const Json &value, const QString &jobId);
[[nodiscard]] AuthoringCreateReceipt decodeAuthoringCreateReceipt(const Json &value);
[[nodiscard]] AuthoringRequestCancellation decodeAuthoringRequestCancellation(const Json &value);
[[nodiscard]] AuthoringApplyReceipt decodeAuthoringApplyReceipt(const Json &value);
[[nodiscard]] AuthoringApplyResult decodeAuthoringApplyResult(const Json &value);

// The 16 hard-gate codes a quality evaluation may name.
[[nodiscard]] std::span<const std::string_view> authoringHardGateCodes();
