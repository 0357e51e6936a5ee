/*
 * Keeps volumes in a hash under one key built from user, island and participant. Reads and saves
 * do their hash work before they return, and the small coroutines only wrap the finished result as
 * a task.
 */
#include "core/preferences/in_memory_voice_listening_preferences.h"

namespace {

QString scopeKey(const QString &userId, const QString &islandId, const QString &participantIdentity)
{
    // The NUL between the parts keeps ids such as "ab" + "c" and "a" + "bc" from giving the same
    // key.
    return userId + QChar(u'\0') + islandId + QChar(u'\0') + participantIdentity;
}

QCoro::Task<std::optional<double>> ready(std::optional<double> value)
{
    co_return value;
}

QCoro::Task<void> done()
{
    co_return;
}

} // namespace

QCoro::Task<std::optional<double>> InMemoryVoiceListeningPreferences::readRemoteVolume(QString userId, QString islandId,
                                                                                        QString participantIdentity)
{
    const auto found = _volumes.constFind(scopeKey(userId, islandId, participantIdentity));
    return ready(found == _volumes.cend() ? std::nullopt : std::optional<double>(clampVolume(*found)));
}

QCoro::Task<void> InMemoryVoiceListeningPreferences::saveRemoteVolume(QString userId, QString islandId,
                                                                      QString participantIdentity, double volume)
{
    _volumes.insert(scopeKey(userId, islandId, participantIdentity), clampVolume(volume));
    return done();
}
