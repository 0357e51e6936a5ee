/*
 * Gives each user a stable device id: the stored UUID when the preferences hold a well-formed one,
 * otherwise a new one that is saved before it is handed out. Callers enter through forUser, which
 * joins a read already under way, so overlapping calls cannot each make a different id.
 */
#include "features/screen_sharing/controllers/screen_device_identity.h"

#include "base/async/outcome.h"
#include "platform/preferences_store.h"
#include "shared/errors/state_error.h"

#include <QRegularExpression>
#include <QUuid>

#include <stdexcept>

namespace {

bool isUuid(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return pattern.match(text).hasMatch();
}

} // namespace

PersistentScreenDeviceIdentity::PersistentScreenDeviceIdentity(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences))
{
}

QString PersistentScreenDeviceIdentity::preferenceKey(const QString &ownerUserId)
{
    // The encoding turns any user id into plain ASCII: "ab" gives "screenShare.device.v1.YWI=".
    return QStringLiteral("screenShare.device.v1.")
        + QString::fromLatin1(ownerUserId.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

QCoro::Task<QString> PersistentScreenDeviceIdentity::forUser(QString ownerUserId)
{
    if (ownerUserId.isEmpty()) {
        throw std::invalid_argument("ownerUserId");
    }
    if (const auto held = _reads.find(ownerUserId); held != _reads.end()) {
        // Copied before the await, because the settling read erases its table entry and the
        // iterator with it.
        const async::SharedFuture<QString> shared = *held;
        co_return co_await shared;
    }
    auto reading = async::SharedFuture<QString>::fromTask(read(ownerUserId));
    // Only a read still under way is shared; after a finished one, the next call reads the store
    // again.
    if (!reading.isReady()) {
        _reads.insert(ownerUserId, reading);
        reading.onSettled([this, ownerUserId, reading] {
            const auto held = _reads.find(ownerUserId);
            // Erases this read's own entry, not that of a later read for the same user.
            if (held != _reads.end() && held->sameAs(reading)) {
                _reads.erase(held);
            }
        });
    }
    co_return co_await reading;
}

QCoro::Task<QString> PersistentScreenDeviceIdentity::read(QString ownerUserId)
{
    // The local copy keeps the store alive in the coroutine frame across both awaits.
    const std::shared_ptr<PreferencesStore> preferences = _preferences;
    const QString key = preferenceKey(ownerUserId);
    auto getting = preferences->get(key);
    const std::optional<Json> stored = co_await std::move(getting);
    // A missing, non-string or malformed value counts as no id and is overwritten below.
    if (stored && stored->is_string()) {
        const QString text = QString::fromStdString(stored->get<std::string>());
        if (isUuid(text)) {
            co_return text;
        }
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto setting = preferences->set(key, Json(made.toStdString()));
    const auto saved = co_await async::attempt(std::move(setting));
    // An unsaved id is not returned, since the next call would make a different one.
    if (saved.failed()) {
        throw StateError("Screen device identity could not be saved.");
    }
    co_return made;
}
