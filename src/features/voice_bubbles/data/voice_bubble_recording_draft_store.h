#pragma once

#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "features/voice_bubbles/domain/voice_bubble_audio_file_draft.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;
namespace async {
class Scheduler;
}

// The voice note a member recorded or picked but did not publish, kept across an application exit
// or a required update: the audio bytes in a recording-draft file, named by a digest of the
// account, island, recording id and audio, and a JSON entry in the preferences, both read back
// before they count. One saved recording per account and island. A read never removes anything;
// only a clear with the same id does (after a publication, or the user's explicit clear).
//
// A strict shutdown calls capture() for what is to be kept and then checkpoint(), which saves
// every capture within 2 s. Saves and clears run one at a time; a read waits for them.
// Failures are StateError with English messages (the shutdown coordinator's and the log's).
class VoiceBubbleRecordingDraftStore final {
public:
    struct FileOperations {
        std::function<QCoro::Task<void>(QString key, QByteArray bytes)> write;
        std::function<QCoro::Task<std::optional<QByteArray>>(QString key)> read;
        std::function<QCoro::Task<void>(QString key)> remove;
    };

    struct SavedRecording {
        VoiceBubbleAudioFileDraftPtr audio; // with bytes
        QString caption;
        QString id;
    };

    static constexpr qint64 kMaxBytes = 10485760;
    static constexpr int kCheckpointLimitMs = 2000;

    // The recording-draft files of the media feature when `files` is empty.
    VoiceBubbleRecordingDraftStore(std::shared_ptr<PreferencesStore> preferences, async::Scheduler &scheduler,
                                   FileOperations files = {});
    ~VoiceBubbleRecordingDraftStore();
    VoiceBubbleRecordingDraftStore(const VoiceBubbleRecordingDraftStore &) = delete;
    VoiceBubbleRecordingDraftStore &operator=(const VoiceBubbleRecordingDraftStore &) = delete;

    // The saved recording of the account on the island, or none; fails when its entry exists but
    // its bytes cannot be read back intact ("Saved recording unavailable; it has not been discarded.").
    [[nodiscard]] QCoro::Task<std::optional<SavedRecording>> read(QString account, QString islandId);
    // Remembers what the next checkpoint saves. Fails at once when the account has another
    // capture on the island ("An earlier recording must be recovered or explicitly cleared.").
    void capture(const QString &account, const QString &islandId, const QString &id, const QString &caption,
                 async::SharedFuture<VoiceBubbleAudioFileDraftPtr> audio);
    // Saves every capture; fails with the first failed save, or with a time-out after 2 s (the
    // saves go on).
    [[nodiscard]] async::SharedFuture<void> checkpoint();
    // Removes the saved recording (and the capture) of that id; another id removes nothing.
    [[nodiscard]] QCoro::Task<void> clear(QString account, QString islandId, QString id);

    [[nodiscard]] bool hasCapture(const QString &account, const QString &islandId) const;

    // "vantrel.recording.draft.v1." followed by the URI-component-encoded account id, ":" and the
    // encoded island id.
    [[nodiscard]] static QString preferenceKey(const QString &account, const QString &islandId);
    // The file's name: SHA-256 of "account\nisland\nid\naudio-sha256", lower-case hex.
    [[nodiscard]] static QString fileKey(const QString &account, const QString &islandId, const QString &id,
                                         const QString &audioSha256);

private:
    struct Capture {
        async::SharedFuture<VoiceBubbleAudioFileDraftPtr> audio;
        QString caption;
        QString id;
        QString account;
        QString island;
    };

    async::SharedFuture<void> save(const QString &slot);
    QCoro::Task<void> runSave(Capture capture);
    QCoro::Task<void> runClear(QString account, QString islandId, QString id);

    std::shared_ptr<PreferencesStore> _preferences;
    async::Scheduler &_scheduler;
    FileOperations _files;
    async::SerialQueue _operations;
    // By preference key: one save in flight and one capture per account and island.
    QHash<QString, async::SharedFuture<void>> _saving;
    QHash<QString, Capture> _captures;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
