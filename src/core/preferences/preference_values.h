#pragma once

#include "shared/json/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PreferencesStore;

// Readers shared by the preference stores of this folder.
namespace preference_values {

// The largest distance from the epoch, in milliseconds, of a representable instant.
inline constexpr std::int64_t maxInstantMs = 8'640'000'000'000'000;

// The text of a value stored as JSON text: a non-empty string of at most `maxLength` UTF-16 code
// units; none for anything else.
[[nodiscard]] std::optional<std::string> jsonText(const Json &stored, qsizetype maxLength);

// A JSON integer (not a real) within the range of representable instants, else none.
[[nodiscard]] std::optional<std::int64_t> instantMs(const Json &value);

// Removes the key; a failure of the store is ignored, as every removal of an unreadable value is
// best effort.
QCoro::Task<void> removeQuietly(std::shared_ptr<PreferencesStore> store, QString key);

} // namespace preference_values
