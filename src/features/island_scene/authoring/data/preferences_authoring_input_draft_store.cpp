/*
 * Keeps a single input draft as text in the preferences and gives it only to the actor and island
 * it was written for. The public methods wrap their work in an operation, put it on the serial
 * queue and await its shared future, so a read cannot fall between the steps of a removal. The
 * free coroutines above them do the work and take what they need by value.
 */
#include "features/island_scene/authoring/data/preferences_authoring_input_draft_store.h"

#include "platform/preferences_store.h"
#include "shared/json/json.h"

namespace {

QCoro::Task<std::optional<QString>> storedText(std::shared_ptr<PreferencesStore> preferences)
{
    const std::optional<Json> stored = co_await preferences->get(QString::fromLatin1(PreferencesAuthoringInputDraftStore::key));
    if (!stored || !stored->is_string()) {
        co_return std::nullopt; // a value of another kind reads as no draft
    }
    co_return QString::fromStdString(stored->get_ref<const std::string &>());
}

// Answers none for an absent, undecodable or foreign draft alike, and leaves the stored text in
// place in those cases.
QCoro::Task<std::optional<AuthoringInputDraft>> readDraft(std::shared_ptr<PreferencesStore> preferences,
                                                          AuthoringInstant now, QString actorId, QString islandId)
{
    const std::optional<QString> text = co_await storedText(preferences);
    std::optional<AuthoringInputDraft> draft = AuthoringInputDraft::decode(text, now);
    if (!draft || draft->actorId != actorId || draft->islandId != islandId) {
        co_return std::nullopt;
    }
    co_return draft;
}

QCoro::Task<void> writeDraft(std::shared_ptr<PreferencesStore> preferences, AuthoringInputDraft draft)
{
    // Encoded before the store is touched, so a draft that cannot be encoded leaves the stored one
    // as it was.
    const QString text = draft.encode();
    // There is one key for all actors and islands, so this replaces whatever draft was there,
    // whoever wrote it.
    co_await preferences->set(QString::fromLatin1(PreferencesAuthoringInputDraftStore::key), Json(text.toStdString()));
}

QCoro::Task<void> removeDraft(std::shared_ptr<PreferencesStore> preferences, AuthoringInstant now, QString actorId,
                              std::optional<QString> islandId)
{
    const std::optional<QString> text = co_await storedText(preferences);
    const std::optional<AuthoringInputDraft> draft = AuthoringInputDraft::decode(text, now, false);
    // Another actor's draft is left alone. Without an islandId the actor's draft goes whichever
    // island it belongs to; with one, both must match.
    if (!draft || draft->actorId != actorId || (islandId && draft->islandId != *islandId)) {
        co_return;
    }
    co_await preferences->remove(QString::fromLatin1(PreferencesAuthoringInputDraftStore::key));
}

} // namespace

PreferencesAuthoringInputDraftStore::PreferencesAuthoringInputDraftStore(std::shared_ptr<PreferencesStore> preferences,
                                                                         Clock clock)
    : _preferences(std::move(preferences))
    , _clock(std::move(clock))
{
}

QCoro::Task<std::optional<AuthoringInputDraft>> PreferencesAuthoringInputDraftStore::read(QString actorId,
                                                                                          QString islandId)
{
    // The lambda is not a coroutine itself: it copies its captures into the parameters of
    // readDraft, whose frame then owns them across suspensions.
    std::function<QCoro::Task<std::optional<AuthoringInputDraft>>()> operation =
        [preferences = _preferences, clock = _clock, actorId, islandId] {
            // The clock is read when the operation gets its turn, so time spent waiting in the
            // queue counts towards the draft's age.
            return readDraft(preferences, clock(), actorId, islandId);
        };
    const async::SharedFuture<std::optional<AuthoringInputDraft>> done =
        _chain.enqueue<std::optional<AuthoringInputDraft>>(std::move(operation));
    co_return co_await done;
}

QCoro::Task<void> PreferencesAuthoringInputDraftStore::write(AuthoringInputDraft draft)
{
    std::function<QCoro::Task<void>()> operation = [preferences = _preferences, draft] {
        return writeDraft(preferences, draft);
    };
    const async::SharedFuture<void> done = _chain.enqueue<void>(std::move(operation));
    // Awaiting the future brings a failed encoding or a failed preferences write back to the
    // caller.
    co_await done;
}

QCoro::Task<void> PreferencesAuthoringInputDraftStore::remove(QString actorId, std::optional<QString> islandId)
{
    std::function<QCoro::Task<void>()> operation = [preferences = _preferences, clock = _clock, actorId, islandId] {
        return removeDraft(preferences, clock(), actorId, islandId);
    };
    const async::SharedFuture<void> done = _chain.enqueue<void>(std::move(operation));
    co_await done;
}
