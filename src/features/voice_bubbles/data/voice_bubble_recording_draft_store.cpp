/*
 * Keeps one voice recording per account and island, as an audio file plus a preference entry that
 * describes it. capture holds the recording in memory, checkpoint queues a save for every capture,
 * read rebuilds the recording from entry and file, and clear removes entry, file and capture.
 * Saves and clears run one at a time through _operations, and read waits for that queue. The file
 * is confirmed before its entry is written, and the entry is removed before its file. The shared
 * flag _alive tells queued or suspended work whether the store still exists.
 */
#include "features/voice_bubbles/data/voice_bubble_recording_draft_store.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "features/media/data/recording_drafts.h"
#include "features/media/domain/media_upload_source.h"
#include "platform/preferences_store.h"
#include "shared/crypto/sha256.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"
#include "shared/json/json_parse.h"
#include "shared/text/whole_text_pattern.h"

#include <QCryptographicHash>
#include <QUrl>

namespace {

// encodeURIComponent's set: letters, digits and - _ . ! ~ * ' ( ) stay.
QString uriComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()"));
}

// The stored description of a recording. Account, island and id say whose it is, key names the
// audio file, and size and sha256 let read verify the bytes.
struct Entry {
    QString account;
    QString island;
    QString id;
    QString caption;
    QString key;
    QString sha256;
    qint64 size = 0;
    std::int64_t duration = 0;
    QString mime;
    QString name;
};

// The common failure for an entry or file that cannot be used. It only throws; whatever is stored
// stays where it is.
[[noreturn]] void unavailable()
{
    throw StateError("Saved recording unavailable; it has not been discarded.");
}

// The member names must match those entryOf reads. runSave compares this exact text with what the
// preferences return.
std::string entryText(const Entry &entry)
{
    Json value = Json::object();
    value["account"] = entry.account.toStdString();
    value["island"] = entry.island.toStdString();
    value["id"] = entry.id.toStdString();
    value["caption"] = entry.caption.toStdString();
    value["key"] = entry.key.toStdString();
    value["sha256"] = entry.sha256.toStdString();
    value["size"] = entry.size;
    value["duration"] = entry.duration;
    value["mime"] = entry.mime.toStdString();
    value["name"] = entry.name.toStdString();
    return value.dump();
}

QString textMember(const Json &object, const char *name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        unavailable();
    return QString::fromStdString(found->get<std::string>());
}

std::int64_t integerMember(const Json &object, const char *name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_number_integer())
        unavailable();
    // A non-negative number is parsed as unsigned, so the upper limit is tested before the cast:
    // 9223372036854775807 passes, while 9223372036854775808 would turn negative and is refused.
    // Negative numbers take the signed path below; a negative size then fails in read against the
    // byte count.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            unavailable();
        return std::int64_t(value);
    }
    return found->get<std::int64_t>();
}

// The stored entry of a preference value; none when there is none. A value that is no JSON
// object text, or has a member of the wrong type, fails like a missing file.
std::optional<Entry> entryOf(const std::optional<Json> &stored)
{
    if (!stored)
        return std::nullopt;
    if (!stored->is_string())
        unavailable();
    const std::optional<Json> value = tryParseJson(stored->get<std::string>());
    if (!value || !value->is_object())
        unavailable();
    Entry entry{.account = textMember(*value, "account"),
                .island = textMember(*value, "island"),
                .id = textMember(*value, "id"),
                .caption = textMember(*value, "caption"),
                .key = textMember(*value, "key"),
                .sha256 = textMember(*value, "sha256"),
                .size = integerMember(*value, "size"),
                .duration = integerMember(*value, "duration"),
                .mime = textMember(*value, "mime"),
                .name = textMember(*value, "name")};
    // The key goes to the file operations as it is, so only the form fileKey produces is let
    // through: 64 lower-case hex digits.
    static const WholeTextPattern hex64(u"[a-f0-9]{64}");
    if (!hex64.matches(entry.key))
        unavailable();
    return entry;
}

// Gives none both for a missing and for an unreadable entry, so a caller that must tell them apart
// has to test the stored value first, as runSave does.
std::optional<Entry> readableEntryOf(const std::optional<Json> &stored)
{
    try {
        return entryOf(stored);
    } catch (const StateError &) {
        return std::nullopt;
    }
}

QString sha256Text(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

VoiceBubbleRecordingDraftStore::FileOperations mediaDraftFiles()
{
    return {.write = [](QString key, QByteArray bytes) { return writeMediaRecordingDraft(std::move(key), std::move(bytes)); },
            .read = [](QString key) { return readMediaRecordingDraft(std::move(key)); },
            .remove = [](QString key) { return removeMediaRecordingDraft(std::move(key)); }};
}

} // namespace

// The write operation decides for the whole set: if it is empty, all three operations are replaced
// by those of the media drafts.
VoiceBubbleRecordingDraftStore::VoiceBubbleRecordingDraftStore(std::shared_ptr<PreferencesStore> preferences,
                                                               async::Scheduler &scheduler, FileOperations files)
    : _preferences(std::move(preferences)), _scheduler(scheduler), _files(files.write ? std::move(files) : mediaDraftFiles())
{
}

VoiceBubbleRecordingDraftStore::~VoiceBubbleRecordingDraftStore()
{
    *_alive = false;
}

// The colon stays unambiguous because colons inside the parts are encoded: "a:b" with "c" ends in
// "a%3Ab:c", "a" with "b:c" in "a:b%3Ac". The same string is the slot in _captures and _saving.
QString VoiceBubbleRecordingDraftStore::preferenceKey(const QString &account, const QString &islandId)
{
    return QStringLiteral("vantrel.recording.draft.v1.") + uriComponent(account) + u':' + uriComponent(islandId);
}

// The audio hash is part of the name, so saving the same recording again writes to the same file,
// while different audio gets another one.
QString VoiceBubbleRecordingDraftStore::fileKey(const QString &account, const QString &islandId, const QString &id,
                                                const QString &audioSha256)
{
    const QString joined = account + u'\n' + islandId + u'\n' + id + u'\n' + audioSha256;
    return sha256Text(joined.toUtf8());
}

// Looks at the captures in memory only; a recording that exists just in the preferences does not
// count.
bool VoiceBubbleRecordingDraftStore::hasCapture(const QString &account, const QString &islandId) const
{
    return _captures.contains(preferenceKey(account, islandId));
}

QCoro::Task<std::optional<VoiceBubbleRecordingDraftStore::SavedRecording>>
VoiceBubbleRecordingDraftStore::read(QString account, QString islandId)
{
    const auto preferences = _preferences;
    const FileOperations files = _files;
    // Waits for the saves and clears already queued, so that the entry and its file are not read
    // halfway through a change.
    co_await _operations.idle();
    const std::optional<Json> stored = co_await preferences->get(preferenceKey(account, islandId));
    const std::optional<Entry> entry = entryOf(stored);
    if (!entry || entry->account != account || entry->island != islandId)
        co_return std::nullopt; // not ours: it stays
    const std::optional<QByteArray> bytes = co_await files.read(entry->key);
    // The file must match its entry in length and hash. The hash comes last, so bytes of the wrong
    // or an excessive size are never hashed.
    if (!bytes || bytes->size() != entry->size || bytes->size() > kMaxBytes || sha256Text(*bytes) != entry->sha256)
        unavailable();
    auto audio = std::make_shared<VoiceBubbleAudioFileDraft>();
    audio->bytes = *bytes;
    audio->fileName = entry->name;
    audio->mimeType = entry->mime;
    audio->sizeBytes = bytes->size();
    audio->durationMs = entry->duration;
    co_return SavedRecording{.audio = std::move(audio), .caption = entry->caption, .id = entry->id};
}

// Only registers the recording; nothing is stored until a checkpoint. The capture stays after a
// successful save, so later checkpoints save it again until it is cleared or dropped.
void VoiceBubbleRecordingDraftStore::capture(const QString &account, const QString &islandId, const QString &id,
                                             const QString &caption,
                                             async::SharedFuture<VoiceBubbleAudioFileDraftPtr> audio)
{
    const QString slot = preferenceKey(account, islandId);
    if (const auto found = _captures.constFind(slot); found != _captures.constEnd()) {
        // The same id with the same future may be captured again, which renews the caption. With
        // "r1" in the slot, capturing "r2" throws until "r1" is gone, so no recording is silently
        // replaced.
        if (found->id != id || !found->audio.sameAs(audio))
            throw StateError("An earlier recording must be recovered or explicitly cleared.");
    }
    // Marked as handled: whoever awaits the checkpoint hears of it.
    audio.onSettled([] {});
    _captures.insert(slot, Capture{.audio = std::move(audio), .caption = caption, .id = id, .account = account,
                                   .island = islandId});
}

// Succeeds when all captures are saved and fails as soon as one save fails. Without captures it is
// ready at once; the countdown below would never reach its end with no saves.
async::SharedFuture<void> VoiceBubbleRecordingDraftStore::checkpoint()
{
    if (_captures.isEmpty())
        return async::SharedFuture<void>::ready();
    QList<async::SharedFuture<void>> saves;
    // keys() returns a copy, so a save that drops its capture does not disturb the loop.
    for (const QString &slot : _captures.keys())
        saves.append(save(slot));
    async::SharedPromise<void> all;
    auto remaining = std::make_shared<qsizetype>(saves.size());
    for (const async::SharedFuture<void> &one : saves) {
        one.onSettled([all, one, remaining]() mutable {
            // A failed save rejects without counting down. With three saves the count goes 3, 2,
            // 1, 0 only if all succeed, so the result cannot be resolved after a failure.
            if (one.hasFailed()) {
                all.reject(one.failure());
            } else if (--*remaining == 0) {
                all.resolve();
            }
        });
    }
    // One limit covers all saves together. Without it, audio that is never finished would keep the
    // checkpoint waiting forever.
    return async::withTimeout<void>(_scheduler, all.future(), async::Millis(kCheckpointLimitMs));
}

async::SharedFuture<void> VoiceBubbleRecordingDraftStore::save(const QString &slot)
{
    // Overlapping checkpoints share the save already under way for a slot instead of queueing a
    // second one.
    if (const auto running = _saving.constFind(slot); running != _saving.constEnd())
        return *running;
    const auto found = _captures.constFind(slot);
    if (found == _captures.constEnd())
        return async::SharedFuture<void>::ready();
    // Takes a copy of the capture, so the save works with the values from the time of queueing.
    // The flag is tested before runSave is called, because the store may be gone when its turn
    // comes.
    std::function<QCoro::Task<void>()> run = [this, alive = _alive, capture = *found]() -> QCoro::Task<void> {
        if (!*alive)
            throw StateError("Recording persistence not confirmed.");
        return runSave(capture);
    };
    async::SharedFuture<void> saving = _operations.enqueue<void>(std::move(run));
    // Only a save that is still pending is listed. When it settles it removes itself, and the
    // sameAs test keeps it from removing a newer save in the same slot.
    if (!saving.isReady()) {
        _saving.insert(slot, saving);
        saving.onSettled([this, alive = _alive, slot, saving] {
            if (*alive && _saving.value(slot).sameAs(saving))
                _saving.remove(slot);
        });
    }
    return saving;
}

// Waits for the audio, collects its bytes, checks what is already stored, then writes and confirms
// the file and after it the entry. Returning normally means that both were read back as written.
QCoro::Task<void> VoiceBubbleRecordingDraftStore::runSave(Capture capture)
{
    const auto preferences = _preferences;
    const FileOperations files = _files;
    const auto alive = _alive;
    // Audio that could not be made (a failed stop) or cannot be kept is dropped with its capture,
    // so that it fails this shutdown only and not every later one.
    const auto dropCapture = [this, alive, capture] {
        const QString slot = preferenceKey(capture.account, capture.island);
        // The slot may hold another capture by now; only the one with this audio is removed.
        if (*alive && _captures.contains(slot) && _captures.value(slot).audio.sameAs(capture.audio))
            _captures.remove(slot);
    };
    // The failure is caught so that the capture can be dropped before it is rethrown.
    auto made = co_await async::attempt(capture.audio);
    if (made.failed()) {
        dropCapture();
        made.rethrowIfFailed();
    }
    const VoiceBubbleAudioFileDraftPtr audio = made.value();
    // Sizes from 1 to kMaxBytes pass. The test comes before the reserve below, which relies on the
    // declared size.
    if (!audio || audio->sizeBytes < 1 || audio->sizeBytes > kMaxBytes) {
        dropCapture();
        throw StateError("Recording size is outside the retained recording limit.");
    }
    QByteArray bytes;
    bytes.reserve(audio->sizeBytes);
    const std::shared_ptr<MediaUploadSource> source = audio->sourceForUpload();
    const std::unique_ptr<MediaByteStream> stream = source->openRead();
    while (const std::optional<QByteArray> chunk = co_await stream->next()) {
        // Tested before appending, so the buffer never grows past the declared size: with 1000
        // declared and 900 held, a chunk of 200 throws. Unlike the failures above, this one keeps
        // the capture, and a later checkpoint tries again.
        if (bytes.size() + chunk->size() > audio->sizeBytes)
            throw StateError("Recording size changed.");
        bytes += *chunk;
    }
    if (bytes.size() != audio->sizeBytes)
        throw StateError("Recording bytes incomplete.");
    const QString sha256 = sha256Text(bytes);
    const QString key = fileKey(capture.account, capture.island, capture.id, sha256);
    const QString preference = preferenceKey(capture.account, capture.island);

    const std::optional<Json> stored = co_await preferences->get(preference);
    if (stored) {
        // An entry that cannot be read is another recording that was never cleared.
        const std::optional<Entry> entry = readableEntryOf(stored);
        // An entry with the same id stems from an earlier save of this recording and may be
        // overwritten; another id means a recording that still has to be recovered or cleared.
        if (!entry || entry->id != capture.id || entry->island != capture.island)
            throw StateError("An earlier recording has not been cleared.");
    }

    // The file comes first and is read back, so the new entry never refers to audio that was not
    // confirmed. A failure up to here leaves the preference as it was.
    co_await files.write(key, bytes);
    const std::optional<QByteArray> written = co_await files.read(key);
    if (!written || sha256Text(*written) != sha256)
        throw StateError("Recording persistence not confirmed.");

    const std::string text = entryText({.account = capture.account,
                                        .island = capture.island,
                                        .id = capture.id,
                                        .caption = capture.caption,
                                        .key = key,
                                        .sha256 = sha256,
                                        .size = bytes.size(),
                                        .duration = audio->durationMs,
                                        .mime = audio->mimeType,
                                        .name = audio->fileName});
    co_await preferences->set(preference, Json(text));
    const std::optional<Json> confirmed = co_await preferences->get(preference);
    // Compares the whole text, so an entry that was lost or altered on the way counts as not
    // saved.
    if (!confirmed || !confirmed->is_string() || confirmed->get<std::string>() != text)
        throw StateError("Recording metadata not confirmed.");
}

// Runs in the same queue as the saves: a save queued earlier finishes first and cannot bring the
// entry back afterwards.
QCoro::Task<void> VoiceBubbleRecordingDraftStore::clear(QString account, QString islandId, QString id)
{
    std::function<QCoro::Task<void>()> run = [this, alive = _alive, account, islandId, id]() -> QCoro::Task<void> {
        if (!*alive)
            throw StateError("Recording removal not confirmed.");
        return runClear(account, islandId, id);
    };
    const async::SharedFuture<void> cleared = _operations.enqueue<void>(std::move(run));
    co_await cleared;
}

QCoro::Task<void> VoiceBubbleRecordingDraftStore::runClear(QString account, QString islandId, QString id)
{
    const auto preferences = _preferences;
    const FileOperations files = _files;
    const auto alive = _alive;
    const QString preference = preferenceKey(account, islandId);
    const std::optional<Json> stored = co_await preferences->get(preference);
    // An entry that cannot be read throws here, before anything is removed.
    const std::optional<Entry> entry = entryOf(stored);
    if (entry) {
        if (entry->account != account || entry->island != islandId || entry->id != id)
            co_return; // another recording: it and the capture stay
        // The entry goes first and its absence is confirmed. If the removal stops after that, a
        // file without an entry remains, not an entry that read would report as unavailable.
        co_await preferences->remove(preference);
        const std::optional<Json> still = co_await preferences->get(preference);
        if (still)
            throw StateError("Recording removal not confirmed.");
        co_await files.remove(entry->key);
    }
    // The store may have been destroyed during the awaits above, and _captures with it.
    if (!*alive)
        co_return;
    // Also reached when nothing was stored, so a capture that was never saved can be cleared. A
    // failure above leaves the capture in place.
    if (const auto found = _captures.constFind(preference); found != _captures.constEnd() && found->id == id)
        _captures.erase(found);
}
