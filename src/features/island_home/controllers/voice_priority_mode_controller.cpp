/*
 * Holds one on/off flag in memory and mirrors it to the preferences store. Both load and
 * setEnabled await the store, then publish through setState, the one place that changes the state
 * and notifies. A generation counter lets a load notice that a switch overtook it.
 */
#include "features/island_home/controllers/voice_priority_mode_controller.h"

#include "base/async/outcome.h"
#include "base/log/safe_debug_log.h"
#include "core/preferences/local_ui_preferences.h"

#include <QPointer>

VoicePriorityModeController::VoicePriorityModeController(std::shared_ptr<LocalUiPreferences> preferences)
    : _preferences(std::move(preferences))
{
}

VoicePriorityModeController::~VoicePriorityModeController() = default;

QCoro::Task<void> VoicePriorityModeController::load()
{
    // The await may outlast this object, so the guarded pointer is tested before any member is
    // touched again.
    const QPointer<VoicePriorityModeController> self(this);
    const quint64 generation = _switchGeneration;
    // This copy keeps the store alive for the read even if the controller is destroyed.
    const auto preferences = _preferences;
    const auto outcome = co_await async::attempt(preferences->readVoicePriorityMode());
    if (!self) {
        co_return;
    }
    bool enabled = false;
    if (outcome.succeeded()) {
        enabled = outcome.value();
    } else {
        safeDebugLog("voice-priority-mode-load", outcome.error());
    }
    // Example: load starts at generation 0, setEnabled(true) makes it 1, the read yields false; 0
    // differs from 1, so true stays and only loading ends.
    if (generation != _switchGeneration) {
        // The user switched while the read ran: that choice is newer than the stored one.
        setState(VoicePriorityModeState{.enabled = _state.enabled, .loading = false, .saving = _state.saving});
        co_return;
    }
    setState(VoicePriorityModeState{.enabled = enabled, .loading = false, .saving = false});
}

QCoro::Task<void> VoicePriorityModeController::setEnabled(bool enabled)
{
    const QPointer<VoicePriorityModeController> self(this);
    ++_switchGeneration;
    // Taken before the new value is shown, since a failed write needs the old one.
    const VoicePriorityModeState previous = _state;
    setState(previous.copyWith(enabled, true));
    const auto preferences = _preferences;
    const auto outcome = co_await async::attempt(preferences->saveVoicePriorityMode(enabled));
    if (!self) {
        co_return;
    }
    if (outcome.succeeded()) {
        setState(_state.copyWith(enabled, false));
        co_return;
    }
    safeDebugLog("voice-priority-mode-save", outcome.error());
    // The previous value comes back; whether the first read has completed meanwhile is the
    // current state's to say.
    setState(_state.copyWith(previous.enabled, false));
}

void VoicePriorityModeController::dispose()
{
    _disposed = true;
}

void VoicePriorityModeController::setState(VoicePriorityModeState state)
{
    // Dropping updates here covers coroutines still awaiting the store: their write finishes, but
    // nothing is published.
    if (_disposed) {
        return;
    }
    _state = state;
    emit changed();
}
