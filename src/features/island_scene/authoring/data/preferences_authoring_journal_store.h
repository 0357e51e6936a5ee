#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class PreferencesStore;

// The journal's one stored text, under "vantrel.authoring.workflows.v1" of the preferences.
class PreferencesAuthoringJournalStore final {
public:
    static constexpr const char *key = "vantrel.authoring.workflows.v1";

    explicit PreferencesAuthoringJournalStore(std::shared_ptr<PreferencesStore> preferences);

    // The stored text, or none. A stored value that is not a text is a FormatError.
    [[nodiscard]] QCoro::Task<std::optional<QString>> read() const;
    // None removes the key.
    [[nodiscard]] QCoro::Task<void> write(std::optional<QString> text) const;

private:
    std::shared_ptr<PreferencesStore> _preferences;
};
