/*
 * Reads and writes the journal's text under one preferences key, without looking at its contents.
 */
#include "features/island_scene/authoring/data/preferences_authoring_journal_store.h"

#include "platform/preferences_store.h"
#include "shared/errors/format_error.h"
#include "shared/json/json.h"

PreferencesAuthoringJournalStore::PreferencesAuthoringJournalStore(std::shared_ptr<PreferencesStore> preferences)
    : _preferences(std::move(preferences))
{
}

QCoro::Task<std::optional<QString>> PreferencesAuthoringJournalStore::read() const
{
    // Copied into the coroutine frame, so nothing after the suspension depends on this object
    // still existing.
    const auto preferences = _preferences;
    const std::optional<Json> stored = co_await preferences->get(QString::fromLatin1(key));
    if (!stored) {
        co_return std::nullopt;
    }
    if (!stored->is_string()) {
        // Absent and malformed stay distinct: StoredAuthoringJournal catches this FormatError and
        // clears the key, whereas an absent value needs no cleaning.
        throw FormatError("Authoring journal is not a text.");
    }
    co_return QString::fromStdString(stored->get_ref<const std::string &>());
}

QCoro::Task<void> PreferencesAuthoringJournalStore::write(std::optional<QString> text) const
{
    const auto preferences = _preferences;
    if (!text) {
        co_await preferences->remove(QString::fromLatin1(key));
    } else {
        co_await preferences->set(QString::fromLatin1(key), Json(text->toStdString()));
    }
}
