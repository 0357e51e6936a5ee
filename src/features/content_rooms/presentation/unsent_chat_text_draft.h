#pragma once

// The binding of the chat composer's text to the persisted unsent text of its room: binding a
// room restores its text (and the message id of a failed send of it) into an empty field; every
// edit is saved. Reads that come back after the field, the room, the session or the signed-in
// user changed are dropped.

#include "features/content_rooms/domain/text_chat_cache_scope.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ChatComposer;
class ContentRoomRetryDraftStore;
class QWidget;
namespace async {
class Scheduler;
}

class UnsentChatTextDraft final {
public:
    static constexpr qint64 restoreLimitMs = 1000;

    struct Dependencies {
        std::shared_ptr<ContentRoomRetryDraftStore> textDrafts;
        // The retry drafts of sends, read when a retry is restored.
        std::function<std::shared_ptr<ContentRoomRetryDraftStore>()> retryDrafts;
        std::function<qint64()> sessionEpoch;
        std::function<std::optional<QString>()> signedInUser;
        std::shared_ptr<async::Scheduler> scheduler;
    };

    UnsentChatTextDraft(Dependencies dependencies, ChatComposer *composer, QWidget *panel);

    void bind(std::optional<TextChatCacheScope> scope);
    // Puts the persisted message id of `text` back into the retry drafts; throws when the
    // unsent text cannot be read.
    QCoro::Task<void> restoreRetry(TextChatCacheScope scope, QString text);
    // Changes the field without saving (the panel's own changes).
    void setTextSilently(const QString &text);
    // Called on every change of the field.
    void fieldChanged();
    // Ends the binding: later reads change nothing.
    void end() { ++_bindGeneration; }

    [[nodiscard]] const std::optional<TextChatCacheScope> &scope() const { return _scope; }
    [[nodiscard]] quint64 bindGeneration() const { return _bindGeneration; }
    [[nodiscard]] quint64 inputRevision() const { return _inputRevision; }
    [[nodiscard]] const Dependencies &dependencies() const { return _deps; }

private:
    QCoro::Task<void> restore(TextChatCacheScope scope, quint64 generation, quint64 revision, qint64 epoch);
    [[nodiscard]] bool stillFor(const TextChatCacheScope &scope, quint64 generation, qint64 epoch) const;

    Dependencies _deps;
    QPointer<ChatComposer> _composer;
    QPointer<QWidget> _panel;
    std::optional<TextChatCacheScope> _scope;
    std::optional<QString> _shownKey;
    quint64 _bindGeneration = 0;
    quint64 _inputRevision = 0;
    bool _suppress = false;
};
