/*
 * Screens values that come out of the preferences store: a wrong type, length or range gives none
 * instead of an exception. Removal likewise logs a store failure and completes normally.
 */
#include "core/preferences/preference_values.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "platform/preferences_store.h"
#include "shared/text/utf16.h"

#include <exception>

namespace preference_values {

std::optional<std::string> jsonText(const Json &stored, qsizetype maxLength)
{
    if (!stored.is_string()) {
        return std::nullopt;
    }
    const auto &text = stored.get_ref<const std::string &>();
    // The limit counts UTF-16 code units, not the bytes of the UTF-8 text: "é" takes two bytes but
    // counts as one.
    if (text.empty() || utf16::length(text) > maxLength) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::int64_t> instantMs(const Json &value)
{
    // Unsigned must be tested first, because is_number_integer is also true for unsigned values.
    // Read as signed, 18446744073709551615 would turn into -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(maxInstantMs)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_integer()) {
        const auto signedValue = value.get<std::int64_t>();
        if (signedValue < -maxInstantMs || signedValue > maxInstantMs) {
            return std::nullopt;
        }
        return signedValue;
    }
    return std::nullopt;
}

QCoro::Task<void> removeQuietly(std::shared_ptr<PreferencesStore> store, QString key)
{
    const auto outcome = co_await async::attempt(store->remove(std::move(key)));
    if (outcome.failed()) {
        // The value stays unreadable; the next read tries again.
        safeDebugLog("preferences-remove", outcome.error());
    }
}

} // namespace preference_values
