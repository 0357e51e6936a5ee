/*
 * Loads, merges and rewrites lists of upload records, each list kept as JSON text inside one
 * string value. save(), remove() and verifyCheckpoint() queue their work on _chain, while read()
 * waits for the chain to be idle and changes nothing. Which of two records with the same intent
 * key survives is decided by asset id and by mediaUploadRecoveryPreserves(). saveNow() and
 * removeNow() rely on running as chain steps: they read a list, change it and write it whole, so
 * two overlapping passes would lose a change.
 */
#include "features/media/data/stores/preferences_media_upload_recovery_store.h"

#include "base/log/safe_debug_log.h"
#include "platform/preferences_store.h"
#include "shared/errors/format_error.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <QUrl>

#include <stdexcept>

namespace {

// These five characters stay as they are, besides letters, digits and - . _ ~, so a/b c becomes
// a%2Fb%20c. The result is part of the stored keys: with a different set, some existing lists
// would no longer be found.
QString encoded(const QString &accountId)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(accountId, "!'()*"));
}

// A missing value is an empty list, but one bad element fails the whole list, so a caller never
// gets part of one. Records of another account are skipped, and as savers write back what they
// got, such a record disappears with the next write.
QList<MediaUploadRecovery> decodeList(const std::optional<Json> &stored, const QString &accountId)
{
    QList<MediaUploadRecovery> records;
    if (!stored) {
        return records;
    }
    if (!stored->is_string()) {
        throw FormatError("Upload recovery list must be text.");
    }
    const Json list = Json::parse(stored->get<std::string>()); // throws on bad JSON
    if (!list.is_array()) {
        throw FormatError("Upload recovery list must be a list.");
    }
    for (const Json &element : list) {
        if (!element.is_object()) {
            throw FormatError("Upload recovery list must hold objects.");
        }
        MediaUploadRecovery record = MediaUploadRecovery::fromJson(element);
        if (record.accountId == accountId) {
            records.append(std::move(record));
        }
    }
    return records;
}

int indexOfIntent(const QList<MediaUploadRecovery> &records, const QString &intentKey)
{
    for (int i = 0; i < records.size(); ++i) {
        if (records[i].intentKey == intentKey) {
            return i;
        }
    }
    return -1;
}

bool holdsIntent(const QList<MediaUploadRecovery> &records, const QString &intentKey)
{
    return indexOfIntent(records, intentKey) >= 0;
}

void removeIntent(QList<MediaUploadRecovery> &records, const QString &intentKey)
{
    records.removeIf([&intentKey](const MediaUploadRecovery &record) { return record.intentKey == intentKey; });
}

} // namespace

// A stored bound yields only to bound, bindingPending only to itself or bound, and
// cancelRequested, canceled or expired only to one of those three or bound. So a late save with
// phase transferring does not undo a stored cancelRequested. A stored record in another phase can
// be replaced by any incoming one.
bool mediaUploadRecoveryPreserves(MediaUploadPhase stored, MediaUploadPhase incoming)
{
    using P = MediaUploadPhase;
    switch (stored) {
    case P::bound:
        return incoming != P::bound;
    case P::bindingPending:
        return incoming != P::bindingPending && incoming != P::bound;
    case P::cancelRequested:
    case P::canceled:
    case P::expired:
        return incoming != P::cancelRequested && incoming != P::canceled && incoming != P::expired && incoming != P::bound;
    default:
        return false;
    }
}

PreferencesMediaUploadRecoveryStore::PreferencesMediaUploadRecoveryStore(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences))
{
}

QString PreferencesMediaUploadRecoveryStore::serverKey(const QString &accountId)
{
    return QStringLiteral("vantrel.media.upload.v1.") + encoded(accountId);
}

QString PreferencesMediaUploadRecoveryStore::localKey(const QString &accountId)
{
    return QStringLiteral("vantrel.media.upload.local.v2.") + encoded(accountId);
}

namespace {

// Damaged lists kept aside per list: the first, then ".2" to ".8"; past that the last is replaced.
constexpr int kQuarantineSlots = 8;

} // namespace

// Swaps the list's prefix for the quarantine one and keeps the encoded account behind it. Whatever
// is not a local key is cut as a server key, so pass only results of localKey() or serverKey().
QString PreferencesMediaUploadRecoveryStore::quarantineKey(const QString &listKey)
{
    const QString local = QStringLiteral("vantrel.media.upload.local.v2.");
    const QString server = QStringLiteral("vantrel.media.upload.v1.");
    if (listKey.startsWith(local)) {
        return QStringLiteral("vantrel.media.upload.quarantine.v1.local.") + listKey.mid(local.size());
    }
    return QStringLiteral("vantrel.media.upload.quarantine.v1.server.") + listKey.mid(server.size());
}

QCoro::Task<QList<MediaUploadRecovery>> PreferencesMediaUploadRecoveryStore::readKey(QString accountId, QString key,
                                                                                   Damage damage)
{
    auto self = shared_from_this();
    const std::optional<Json> stored = co_await _preferences->get(key);
    try {
        co_return decodeList(stored, accountId);
    } catch (const std::exception &error) {
        safeDebugLog("media-upload-recovery-unreadable", error);
        // The move stands after the handler, because co_await is not allowed inside a catch block.
        // Getting there means that stored holds a value, as decodeList() accepts a missing one.
        if (damage == Damage::empty) {
            co_return QList<MediaUploadRecovery>();
        }
    }
    // Moves the damaged text aside so that the list can be written anew; a failure here is the
    // reading failure of the caller.
    // A copy quarantined earlier is kept: a later damaged list goes to the next free slot.
    QString aside = quarantineKey(key);
    // Each turn tests the current name and moves on if it is taken: slot 2 tests the plain key and
    // picks .2, slot 8 tests .7 and picks .8, which is then used without a test.
    for (int slot = 2; slot <= kQuarantineSlots; ++slot) {
        const std::optional<Json> taken = co_await _preferences->get(aside);
        if (!taken) {
            break;
        }
        aside = quarantineKey(key) + QStringLiteral(".") + QString::number(slot);
    }
    // The copy is written before the original is removed, so a failure between the two leaves the
    // text in both places and not in neither.
    co_await _preferences->set(aside, *stored);
    co_await _preferences->remove(key);
    safeDebugLog("media-upload-recovery-quarantined");
    co_return QList<MediaUploadRecovery>();
}

QCoro::Task<void> PreferencesMediaUploadRecoveryStore::writeKey(QString key, QList<MediaUploadRecovery> records,
                                                                bool keepPreparationFlag)
{
    std::vector<ListWrite> lists;
    lists.push_back({std::move(key), std::move(records), keepPreparationFlag});
    co_await writeKeys(std::move(lists));
}

QCoro::Task<void> PreferencesMediaUploadRecoveryStore::writeKeys(std::vector<ListWrite> lists)
{
    auto self = shared_from_this();
    std::vector<std::pair<QString, std::string>> texts;
    std::vector<std::pair<QString, Json>> values;
    for (const ListWrite &write : lists) {
        Json list = Json::array();
        for (const MediaUploadRecovery &record : write.records) {
            Json json = record.toJson();
            if (!write.keepPreparationFlag) {
                json.erase("preparationUnconfirmed");
            }
            list.push_back(std::move(json));
        }
        // The text is kept apart from the value, which is moved into the store, so that it can be
        // compared below. An emptied list is written as [] and its key stays.
        std::string text = list.dump();
        values.emplace_back(write.key, Json(text));
        texts.emplace_back(write.key, std::move(text));
    }
    if (values.size() == 1) {
        co_await _preferences->set(values.front().first, std::move(values.front().second));
    } else {
        co_await _preferences->setTogether(std::move(values));
    }
    for (const auto &[key, text] : texts) {
        const std::optional<Json> back = co_await _preferences->get(key);
        if (!back || !back->is_string() || back->get<std::string>() != text) {
            throw StateError("Upload recovery write not confirmed.");
        }
    }
}

QCoro::Task<QList<MediaUploadRecovery>> PreferencesMediaUploadRecoveryStore::readAll(QString accountId, Damage damage)
{
    auto self = shared_from_this();
    const QList<MediaUploadRecovery> server = co_await readKey(accountId, serverKey(accountId), damage);
    const QList<MediaUploadRecovery> local = co_await readKey(accountId, localKey(accountId), damage);
    QList<MediaUploadRecovery> result;
    // Local records go in first, so for a shared intent key the server record comes second and
    // replaces the local one if it has an asset id. If neither has one, the later record wins only
    // when its preparation is unconfirmed.
    for (const QList<MediaUploadRecovery> *list : {&local, &server}) {
        for (const MediaUploadRecovery &record : *list) {
            const int at = indexOfIntent(result, record.intentKey);
            if (at < 0) {
                result.append(record);
                continue;
            }
            const MediaUploadRecovery &kept = result[at];
            if (record.hasAssetId() || (!kept.hasAssetId() && record.preparationUnconfirmed)) {
                result[at] = record;
            }
        }
    }
    co_return result;
}

QCoro::Task<void> PreferencesMediaUploadRecoveryStore::save(MediaUploadRecovery recovery)
{
    auto self = shared_from_this();
    MediaUploadRecovery copy = recovery.copy();
    std::function<QCoro::Task<void>()> operation = [self, copy]() { return self->saveNow(copy); };
    co_await _chain.enqueue<void>(std::move(operation));
}

QCoro::Task<void> PreferencesMediaUploadRecoveryStore::saveNow(MediaUploadRecovery record)
{
    auto self = shared_from_this();
    const QString account = record.accountId;
    QList<MediaUploadRecovery> server = co_await readKey(account, serverKey(account), Damage::quarantine);
    QList<MediaUploadRecovery> local = co_await readKey(account, localKey(account), Damage::quarantine);
    if (record.hasAssetId()) {
        const int at = indexOfIntent(server, record.intentKey);
        // A stored phase that must be preserved drops the incoming record without an error; the
        // list is still written, so that the local copy can leave in the same change.
        if (at < 0 || !mediaUploadRecoveryPreserves(server[at].phase, record.phase)) {
            removeIntent(server, record.intentKey);
            server.append(record);
        }
        std::vector<ListWrite> lists;
        lists.push_back({serverKey(account), server, false});
        if (holdsIntent(local, record.intentKey)) {
            removeIntent(local, record.intentKey);
            lists.push_back({localKey(account), local, true});
        }
        co_await writeKeys(std::move(lists));
        co_return;
    }
    const int onServer = indexOfIntent(server, record.intentKey);
    if (onServer >= 0 && server[onServer].hasAssetId()) {
        co_return; // a local record never replaces a server record
    }
    const int at = indexOfIntent(local, record.intentKey);
    if (at < 0 || !mediaUploadRecoveryPreserves(local[at].phase, record.phase)) {
        removeIntent(local, record.intentKey);
        local.append(record);
    }
    co_await writeKey(localKey(account), local, true);
}

QCoro::Task<QList<MediaUploadRecovery>> PreferencesMediaUploadRecoveryStore::read(QString accountId)
{
    auto self = shared_from_this();
    co_await _chain.idle();
    // This read runs beside the chain, where a new write may start meanwhile, so an unreadable
    // list just counts as empty and nothing is moved.
    co_return co_await readAll(accountId, Damage::empty);
}

QCoro::Task<void> PreferencesMediaUploadRecoveryStore::remove(QString accountId, QString intentKey)
{
    auto self = shared_from_this();
    std::function<QCoro::Task<void>()> operation = [self, accountId, intentKey]() {
        return self->removeNow(accountId, intentKey);
    };
    co_await _chain.enqueue<void>(std::move(operation));
}

QCoro::Task<void> PreferencesMediaUploadRecoveryStore::removeNow(QString accountId, QString intentKey)
{
    auto self = shared_from_this();
    // Each list is written on its own and only if it holds the intent. isLocal also decides the
    // preparation flag, which writeKeys() strips from server records.
    for (const bool isLocal : {false, true}) {
        const QString key = isLocal ? localKey(accountId) : serverKey(accountId);
        QList<MediaUploadRecovery> records = co_await readKey(accountId, key, Damage::quarantine);
        if (holdsIntent(records, intentKey)) {
            removeIntent(records, intentKey);
            co_await writeKey(key, records, isLocal);
        }
    }
}

QCoro::Task<void> PreferencesMediaUploadRecoveryStore::verifyCheckpoint(QString accountId)
{
    auto self = shared_from_this();
    // On the chain: a damaged list is moved aside there, never beside a running write.
    std::function<QCoro::Task<void>()> operation = [self, accountId]() { return self->verifyNow(accountId); };
    co_await _chain.enqueue<void>(std::move(operation));
}

QCoro::Task<void> PreferencesMediaUploadRecoveryStore::verifyNow(QString accountId)
{
    auto self = shared_from_this();
    // The merged records are not needed; the read is done to move unreadable lists aside and to
    // pass on a failure of the preferences.
    co_await readAll(accountId, Damage::quarantine);
}
