#pragma once

#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "features/content_rooms/data/unsent_text_document.h"
#include "features/content_rooms/domain/text_chat_cache_scope.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class PreferencesStore;
namespace async {
class Scheduler;
}

// What a retry of one send reuses: the client message id of its first attempt and, once
// uploaded, its media asset.
struct ContentRoomRetryDraft {
    std::optional<QString> clientMessageId;
    std::optional<QString> mediaAssetId;

    friend bool operator==(const ContentRoomRetryDraft &, const ContentRoomRetryDraft &) = default;
};

// The persisted unsent text of one chat room: its text and the message id of a send of it.
struct UnsentTextRecord {
    std::optional<QString> clientMessageId;
    QString text;
};

// Two jobs that keep what the user typed or sent from being lost.
//
// Retry drafts (in memory): the identifiers of a send by its retry key, so that a retry reuses
// them: at most 8, each for 30 minutes after its last write, least recently used out first.
//
// Unsent text (persisted): the chat input of each account, island and building in the preference
// "vantrel.contentRooms.unsentText.v1", at most 8 rooms and 30 minutes, written in the background
// one batch at a time and read back before it counts. An input over 2000 code points is refused
// (and fails the next checkpoint until it is shortened). A stored document that cannot be read is
// removed, so that it blocks neither later inputs nor the checkpoint before an update.
//
// The client makes two instances: the retry draft store of the upload account and the text
// draft store of the chat panel. Everything runs on the UI thread; storage reads and writes go
// through one serial queue.
class ContentRoomRetryDraftStore final : public std::enable_shared_from_this<ContentRoomRetryDraftStore> {
public:
    static constexpr int maxRetryDrafts = 8;
    static constexpr qint64 retryDraftLifetimeMs = 30 * 60 * 1000;
    static constexpr qint64 checkpointLimitMs = 2000;

    struct Dependencies {
        std::shared_ptr<async::Scheduler> scheduler;
        // The preferences client, asked on first use; null: the platform has none.
        std::function<std::shared_ptr<PreferencesStore>()> preferences;
    };

    [[nodiscard]] static std::shared_ptr<ContentRoomRetryDraftStore> create(Dependencies dependencies);

    // --- Retry drafts.
    [[nodiscard]] std::optional<ContentRoomRetryDraft> read(const QString &key);
    void write(const QString &key, ContentRoomRetryDraft draft);
    // Once the send has been committed.
    void remove(const QString &key);
    // "chat:" island ":" building ":TEXT:" and the trimmed text.
    [[nodiscard]] static QString textRetryKey(const TextChatCacheScope &scope, const QString &text);

    // --- Unsent text.
    void saveTextDraft(const TextChatCacheScope &scope, const QString &text);
    // The persisted text of the room (adopted as its input when it has none); none when there
    // is none or the account is being discarded. Fails with the document's format error.
    [[nodiscard]] QCoro::Task<std::optional<UnsentTextRecord>> readTextDraftRecord(TextChatCacheScope scope);
    // The revision of the room's input when it holds exactly `text`.
    [[nodiscard]] std::optional<quint64> captureTextDraft(const TextChatCacheScope &scope, const QString &text) const;
    // After a send: clears the input unless it changed since the capture.
    void discardSentTextDraft(const TextChatCacheScope &scope, const QString &text, std::optional<quint64> captured);
    // Forgets all of an account's text and removes it from storage.
    void discardActorTextDrafts(const QString &accountId);
    // Persists every input now (with the message ids `retryStore` remembers for `accountId`);
    // true when all of it is known to be stored. Never throws; gives up after 2 s.
    [[nodiscard]] QCoro::Task<bool> checkpointTextDrafts(std::optional<QString> accountId,
                                                         std::shared_ptr<ContentRoomRetryDraftStore> retryStore);

    [[nodiscard]] bool textFailure() const { return _textFailure; }
    // The current input of a room, if any (tests and the panel).
    [[nodiscard]] UnsentTextRowPtr currentInput(const TextChatCacheScope &scope) const;

private:
    explicit ContentRoomRetryDraftStore(Dependencies dependencies);

    struct StoredRetryDraft {
        QString key;
        ContentRoomRetryDraft draft;
        qint64 expiresAtMs = 0;
    };
    struct Input {
        QString key;
        UnsentTextRowPtr row;
    };

    [[nodiscard]] qint64 monotonicMs() const;
    [[nodiscard]] QDateTime wallNow() const;
    void dropExpiredDrafts();
    [[nodiscard]] qsizetype inputIndex(const QString &key) const;
    void putInput(const QString &key, UnsentTextRowPtr row);
    void removeInput(const QString &key);
    void trimInputs();
    void startTextWrite();
    QCoro::Task<void> drainTextWrites();
    [[nodiscard]] async::SharedFuture<void> enqueuePersist(QList<Input> batch);
    QCoro::Task<void> persist(QList<Input> batch);
    QCoro::Task<unsent_text_document::Rows> readStoredRows(std::shared_ptr<PreferencesStore> store);
    [[nodiscard]] std::shared_ptr<PreferencesStore> preferences();
    QCoro::Task<void> settleWrites();

    Dependencies _deps;
    std::shared_ptr<PreferencesStore> _preferences;
    QList<StoredRetryDraft> _drafts; // least recently used first
    async::SerialQueue _queue;
    std::optional<async::SharedFuture<void>> _writeTask;
    QList<Input> _inputs; // least recently saved first
    QList<Input> _pending;
    QSet<QString> _departing;
    QHash<QString, QString> _rejected; // storage key to account
    QHash<QString, quint64> _revisions;
    quint64 _revisionCounter = 0;
    quint64 _discardGeneration = 0;
    bool _textFailure = false;
};
