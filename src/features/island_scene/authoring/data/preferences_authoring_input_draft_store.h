#pragma once

#include "base/async/serial_queue.h"
#include "features/island_scene/authoring/domain/authoring_input_draft.h"

#include <functional>
#include <memory>

class PreferencesStore;

// The input draft as one text under "vantrel.authoring.input.v1" of the preferences, read, written
// and removed one operation at a time.
class PreferencesAuthoringInputDraftStore final : public AuthoringInputDraftStore {
public:
    static constexpr const char *key = "vantrel.authoring.input.v1";
    using Clock = std::function<AuthoringInstant()>;

    PreferencesAuthoringInputDraftStore(std::shared_ptr<PreferencesStore> preferences, Clock clock);

    QCoro::Task<std::optional<AuthoringInputDraft>> read(QString actorId, QString islandId) override;
    // Fails when the draft cannot be encoded or the preferences fail.
    QCoro::Task<void> write(AuthoringInputDraft draft) override;
    QCoro::Task<void> remove(QString actorId, std::optional<QString> islandId = std::nullopt) override;

private:
    std::shared_ptr<PreferencesStore> _preferences;
    Clock _clock;
    async::SerialQueue _chain;
};
