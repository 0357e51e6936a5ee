#pragma once

#include "shared/json/json.h"

#include <functional>
#include <string>

// Fixtures of the authoring tests: committed files parsed as text, and documents edited from a
// baseline the way the wire would deliver them.
namespace authoring_test {

// tests/fixtures/<folder>/<name>.json, parsed.
[[nodiscard]] Json fixture(const std::string &folder, const std::string &name);

// The JSON text `baseline` with `edit` applied, as received over the wire.
[[nodiscard]] Json edited(const std::string &baseline, const std::function<void(Json &)> &edit);

} // namespace authoring_test
