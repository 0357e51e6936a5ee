/*
 * Keeps a participant's listening volume as two store entries, the value and the wall-clock time
 * of its save, and treats a pair past the age limit as absent. The public methods build the key
 * and hand it, with the store and the scheduler, to a free coroutine that works on its own copies
 * of key and store. Each coroutine issues both of its store calls before waiting for either, and
 * lets both finish before a failure is rethrown.
 */
#include "core/preferences/preferences_voice_listening_preferences.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "core/preferences/preference_values.h"
#include "platform/preferences_store.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"
#include "shared/text/utf16.h"

#include <exception>

namespace {

constexpr qint64 maxAgeMs = 7'776'000LL * 1000; // 90 days

// Awaits every task, even when an earlier one failed, then rethrows the first failure.
QCoro::Task<void> awaitBoth(QCoro::Task<void> first, QCoro::Task<void> second)
{
    const auto firstDone = co_await async::attempt(std::move(first));
    const auto secondDone = co_await async::attempt(std::move(second));
    firstDone.rethrowIfFailed();
    secondDone.rethrowIfFailed();
}

// The store and the key are taken by value because the coroutine frame must own them across the
// waits. The scheduler is only referenced and is used after a wait, so it must live until the read
// has finished.
QCoro::Task<std::optional<double>> readVolume(std::shared_ptr<PreferencesStore> store, async::Scheduler &scheduler,
                                              QString baseKey)
{
    const QString updatedAtKey = baseKey + QStringLiteral(".updatedAt");
    const QString volumeKey = baseKey + QStringLiteral(".volume");
    auto updatedAtRead = store->get(updatedAtKey);
    auto volumeRead = store->get(volumeKey);
    auto updatedAtDone = co_await async::attempt(std::move(updatedAtRead));
    auto volumeDone = co_await async::attempt(std::move(volumeRead));
    // When both reads fail, the time stamp's error is the one that reaches the caller.
    updatedAtDone.rethrowIfFailed();
    const std::optional<Json> updatedAt = std::move(updatedAtDone).value();
    const std::optional<Json> volume = std::move(volumeDone).value();
    // Half a pair counts as no stored volume, and the entry that does exist is left in place.
    if (!updatedAt || !volume) {
        co_return std::nullopt;
    }
    // A value that is not what a save writes reaches the caller, which skips the read; nothing
    // is removed for it (only age removes).
    const auto updatedAtMs = preference_values::instantMs(*updatedAt);
    if (!updatedAtMs) {
        throw FormatError("Invalid voice volume updatedAt.");
    }
    if (!volume->is_number()) {
        throw FormatError("Invalid voice volume value.");
    }
    // A time stamp in the future counts as fresh.
    if (scheduler.wallNowMs() - *updatedAtMs <= maxAgeMs) {
        co_return VoiceListeningPreferences::clampVolume(volume->get<double>());
    }
    // Reached when the age exceeds 7,776,000,000 ms; at exactly that age the volume is still
    // returned. The removals are awaited, so a save the caller makes after this read cannot be
    // undone by them.
    co_await awaitBoth(preference_values::removeQuietly(store, updatedAtKey),
                       preference_values::removeQuietly(store, volumeKey));
    co_return std::nullopt;
}

QCoro::Task<void> writeVolume(std::shared_ptr<PreferencesStore> store, async::Scheduler &scheduler, QString baseKey,
                              double volume)
{
    // Clamping comes before the write, so 1.7 is stored as 1.0. Each save also renews the time
    // stamp, whereas a read does not extend the life of an entry.
    const double clamped = VoiceListeningPreferences::clampVolume(volume);
    auto volumeWrite = store->set(baseKey + QStringLiteral(".volume"), Json(clamped));
    auto updatedAtWrite = store->set(baseKey + QStringLiteral(".updatedAt"), Json(scheduler.wallNowMs()));
    co_await awaitBoth(std::move(volumeWrite), std::move(updatedAtWrite));
}

} // namespace

PreferencesVoiceListeningPreferences::PreferencesVoiceListeningPreferences(std::shared_ptr<PreferencesStore> store,
                                                                           async::Scheduler &scheduler)
    : _store(std::move(store)), _scheduler(scheduler)
{
}

QString PreferencesVoiceListeningPreferences::preferenceKey(const QString &userId, const QString &islandId,
                                                            const QString &participantIdentity)
{
    // The U+0000 between the parts keeps ids with shifted borders apart: "ab" with "c" and "a"
    // with "bc" would otherwise join to the same bytes.
    std::string material = utf16::toUtf8(userId);
    material += '\0';
    material += utf16::toUtf8(islandId);
    material += '\0';
    material += utf16::toUtf8(participantIdentity);
    // The parts "a", "b" and "c" encode to "YQBiAGM=". This alphabet has no ".", so the encoded
    // part cannot run into the prefix or the suffixes added later.
    const QByteArray encoded = QByteArray::fromStdString(material).toBase64(QByteArray::Base64UrlEncoding);
    return QString::fromLatin1(keyPrefix) + QLatin1Char('.') + QString::fromLatin1(encoded);
}

// The coroutines own a reference to the store and never touch this object after a wait.
QCoro::Task<std::optional<double>> PreferencesVoiceListeningPreferences::readRemoteVolume(QString userId,
                                                                                          QString islandId,
                                                                                          QString participantIdentity)
{
    return readVolume(_store, _scheduler, preferenceKey(userId, islandId, participantIdentity));
}

QCoro::Task<void> PreferencesVoiceListeningPreferences::saveRemoteVolume(QString userId, QString islandId,
                                                                         QString participantIdentity, double volume)
{
    return writeVolume(_store, _scheduler, preferenceKey(userId, islandId, participantIdentity), volume);
}
