#pragma once

#include "features/voice_rooms/controllers/voice_rooms_state.h"

#include <qcoro/qcorotask.h>

#include <functional>

// What the voice-rooms controller lends its coordinators; they never hold the controller itself.
// Every hook is safe to call after the controller went: reads give the loading state, writes and
// refreshes do nothing.
struct VoiceRoomsControllerHooks {
    std::function<VoiceRoomsState()> readState;
    // Ignored once the controller is disposed; otherwise replaces the state and notifies.
    std::function<void(VoiceRoomsState)> setState;
    // Merges the room into the given state's rooms and runs the authoritative apply of that list.
    std::function<QCoro::Task<void>(VoiceRoom, VoiceRoomsState)> applyMutatedRoom;
    // Merges the room into the current list at once, without touching the runtime.
    std::function<void(VoiceRoom)> applyEnteredRoomImmediate;
    // Reads the first page again and applies it when still current; true when it was applied. A
    // read failure becomes the action failure of the given state.
    std::function<QCoro::Task<bool>(VoiceRoomsState)> refreshAfterAction;
    // The island's scene, members and activities read again; never fails.
    std::function<QCoro::Task<void>()> runRefreshHook;
    // Until the controller is disposed.
    std::function<bool()> isActive;
};
