#pragma once

// The strict reader of GET /ops/topology's payload. The envelope's shape decides: a wrong
// version, an unusable generatedAt or lists that are not arrays fail the whole answer with
// "Invalid topology V1 response"; an entry that breaks its rules is skipped, and a bad field of an
// accepted entry reads as none or its default. Every list is bounded before it is read.

#include "features/ops/topology/domain/topology.h"
#include "shared/json/json_fwd.h"

#include <optional>

// `now` (the clock the future limit is measured against) defaults to the current time.
[[nodiscard]] TopologySnapshot decodeTopology(const Json &raw, std::optional<QDateTime> now = std::nullopt);
