#pragma once

#include "shared/json/json.h"

#include <functional>
#include <initializer_list>
#include <string>

// Fixtures of the authoring tests: committed files parsed as text, and documents edited from a
// baseline the way the wire would deliver them.
namespace authoring_test {

// tests/fixtures/<folder>/<name>.json, parsed.
[[nodiscard]] Json fixture(const std::string &folder, const std::string &name);

// The JSON text `baseline` with `edit` applied, as received over the wire.
[[nodiscard]] Json edited(const std::string &baseline, const std::function<void(Json &)> &edit);

// Runs the check: "" when it accepted, else the message of its FormatError.
[[nodiscard]] std::string refusalOf(const std::function<void()> &check);

// One row of a table of edits to a baseline document: accepted, or refused with the one message.
struct Edit {
    const char *name;
    std::function<void(Json &)> edit;
    bool accepted;
};

// Decodes the baseline with each row's edit and expects the row's outcome.
void expectEdits(const std::string &baseline, const std::function<void(const Json &)> &decode,
                 std::initializer_list<Edit> rows);

} // namespace authoring_test
