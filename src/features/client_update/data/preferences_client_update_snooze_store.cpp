/*
 * Keeps one snooze entry, a release key with an end time, in the preferences. Saving turns the
 * entry into JSON text under a fixed key, and reading accepts it back if its size, shape, release
 * and time all hold up. Failures in either direction are logged and not passed on, so a snooze
 * that cannot be read counts as none.
 */
#include "features/client_update/data/preferences_client_update_snooze_store.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "platform/preferences_store.h"

#include <cstdint>
#include <limits>

namespace {

// Valid QDateTime range in milliseconds, so that fromMSecsSinceEpoch never sees a value it cannot
// represent.
constexpr std::int64_t maxSnoozeMs = 253402300799999; // 9999-12-31T23:59:59.999Z

// Accepts whole JSON numbers within the limit on either side of zero: 253402300799999 passes,
// while 253402300800000, 12.5 and the string "12" give nothing.
std::optional<std::int64_t> integerMillis(const nlohmann::ordered_json &value)
{
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    // Unsigned values are compared in their own type first. Converted straight to signed,
    // 18446744073709551615 would become -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(maxSnoozeMs)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < -maxSnoozeMs || number > maxSnoozeMs) {
        return std::nullopt;
    }
    return number;
}

// The time stored for releaseKey; nothing for a missing, unreadable or other release's entry.
std::optional<QDateTime> storedUntil(const std::optional<nlohmann::ordered_json> &stored, const QString &releaseKey)
{
    if (!stored) {
        return std::nullopt;
    }
    // The entry is kept as JSON text; an object written by hand is read the same way.
    nlohmann::ordered_json entry;
    if (stored->is_string()) {
        const auto &text = stored->get_ref<const std::string &>();
        // Size is counted in UTF-16 units, as QString does, and checked before parsing, so
        // oversized text is not parsed.
        if (QString::fromStdString(text).size() > PreferencesClientUpdateSnoozeStore::maxStoredLength) {
            return std::nullopt;
        }
        // With exceptions switched off, bad text gives a discarded value, which the is_object
        // check below turns away.
        entry = nlohmann::ordered_json::parse(text, nullptr, false);
    } else {
        entry = *stored;
        if (QString::fromStdString(entry.dump()).size() > PreferencesClientUpdateSnoozeStore::maxStoredLength) {
            return std::nullopt;
        }
    }
    if (!entry.is_object()) {
        return std::nullopt;
    }
    const auto keyIt = entry.find("releaseKey");
    // The key must match exactly, so a snooze for one release does not silence another.
    if (keyIt == entry.end() || !keyIt->is_string()
        || QString::fromStdString(keyIt->get<std::string>()) != releaseKey) {
        return std::nullopt;
    }
    const auto untilIt = entry.find("untilMs");
    if (untilIt == entry.end()) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> untilMs = integerMillis(*untilIt);
    if (!untilMs) {
        return std::nullopt;
    }
    const QDateTime until = QDateTime::fromMSecsSinceEpoch(*untilMs, Qt::UTC);
    if (!until.isValid()) {
        return std::nullopt;
    }
    return until;
}

} // namespace

PreferencesClientUpdateSnoozeStore::PreferencesClientUpdateSnoozeStore(
    std::function<std::shared_ptr<PreferencesStore>()> openStore)
    : _openStore(std::move(openStore))
{
}

std::shared_ptr<PreferencesStore> PreferencesClientUpdateSnoozeStore::store()
{
    // Opened on first use and then kept. If opening throws, _store stays null and the next call
    // tries again.
    if (!_store) {
        _store = _openStore();
    }
    return _store;
}

QCoro::Task<std::optional<QDateTime>> PreferencesClientUpdateSnoozeStore::readUntil(QString releaseKey)
{
    // A named local, so that its captures outlive the wait. Opening the store inside it lets an
    // opening error end up in the same outcome as a read error.
    const auto read = [this]() -> QCoro::Task<std::optional<nlohmann::ordered_json>> {
        const auto preferences = store();
        co_return co_await preferences->get(QString::fromLatin1(key));
    };
    const auto stored = co_await async::attempt(async::invokeTask(read));
    // value() rethrows a failed read, so this outcome holds a read failure as well as a parsing one.
    const auto until = async::attemptNow([&] { return storedUntil(stored.value(), releaseKey); });
    if (until.failed()) {
        safeDebugLog("client-update-snooze-read", until.error());
        co_return std::nullopt;
    }
    co_return until.value();
}

QCoro::Task<void> PreferencesClientUpdateSnoozeStore::saveUntil(QString releaseKey, QDateTime until)
{
    // An overlong key is dropped without an error, and an entry saved earlier stays as it was.
    if (releaseKey.size() > maxReleaseKeyLength) {
        co_return;
    }
    const auto write = [this, releaseKey, until]() -> QCoro::Task<void> {
        const auto preferences = store();
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["releaseKey"] = releaseKey.toStdString();
        entry["untilMs"] = until.toMSecsSinceEpoch();
        // The dumped text is wrapped as a JSON string, so storedUntil() takes its string branch.
        // Key "r1" with time 1000 is stored as the text {"releaseKey":"r1","untilMs":1000}.
        co_await preferences->set(QString::fromLatin1(key), nlohmann::ordered_json(entry.dump()));
    };
    const auto written = co_await async::attempt(async::invokeTask(write));
    // The caller sees a normal end even if the write failed; the snooze is then simply not stored.
    if (written.failed()) {
        safeDebugLog("client-update-snooze-write", written.error());
    }
}
