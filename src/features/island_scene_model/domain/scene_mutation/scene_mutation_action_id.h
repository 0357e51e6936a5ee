#pragma once

#include "shared/json/json_fwd.h"

#include <QString>

// Stable keys of scene actions and the random idempotency keys of their writes.
//
//   const QString key = sceneMutationActionId("visual:create-building:" + islandId, placement.toJson());
//
// Two descriptions of the same change give the same key whatever the order of their object keys
// (at any depth); the order of list elements counts. Action keys never leave the client.

// The prefix, ":" and the lower-case hexadecimal SHA-256 of the compact JSON text of the
// description with every object's keys sorted by UTF-16 code units.
[[nodiscard]] QString sceneMutationActionId(const QString &prefix, const Json &description);

// The description in canonical form (object keys sorted recursively, lists in order).
[[nodiscard]] Json canonicalSceneMutationValue(const Json &value);

// A UUID version 4 in lower-case 8-4-4-4-12 form, from the system's secure random source.
[[nodiscard]] QString generateSceneMutationIdempotencyKey();
