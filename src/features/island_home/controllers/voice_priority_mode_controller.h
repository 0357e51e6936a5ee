#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class LocalUiPreferences;

struct VoicePriorityModeState {
    bool enabled = false;
    bool loading = true; // until the stored value has been read once
    bool saving = false; // while a changed value is being written

    // Keeps `loading`; `enabled` stays when not given.
    [[nodiscard]] VoicePriorityModeState copyWith(std::optional<bool> enabledValue, bool savingValue) const
    {
        return VoicePriorityModeState{.enabled = enabledValue.value_or(enabled), .loading = loading, .saving = savingValue};
    }

    friend bool operator==(const VoicePriorityModeState &, const VoicePriorityModeState &) = default;
};

// Whether voice-priority mode is on, for the whole application: the island HUD then offers fewer
// panels and effects so that voice rooms come first. The choice is kept in the local UI
// preferences and read back at the next start. Store failures are logged and never reach the
// user; a failed write shows the previous value again.
class VoicePriorityModeController final : public QObject {
    Q_OBJECT

public:
    explicit VoicePriorityModeController(std::shared_ptr<LocalUiPreferences> preferences);
    ~VoicePriorityModeController() override;

    [[nodiscard]] const VoicePriorityModeState &state() const { return _state; }

    // Reads the stored flag (off when absent or unreadable). A switch made while the read runs
    // is newer than what the read gives, so it stays. Never throws.
    QCoro::Task<void> load();

    // Shows the new value at once, then writes it; a failed write shows the previous value again.
    // Calls are not serialised: writes start in call order and the last to finish decides what is
    // shown. Never throws.
    QCoro::Task<void> setEnabled(bool enabled);

    // Nothing changes or notifies afterwards.
    void dispose();

signals:
    void changed();

private:
    void setState(VoicePriorityModeState state);

    std::shared_ptr<LocalUiPreferences> _preferences;
    VoicePriorityModeState _state;
    bool _disposed = false;
    quint64 _switchGeneration = 0; // counts setEnabled calls
};
