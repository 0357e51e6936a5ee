#pragma once

#include <QString>

// How a failed scene write must be handled; ApiFailure::sceneMutationType derives it from the code.
enum class SceneMutationFailureType {
    idempotencyConflict,
    sceneVersionConflict,
    clientUpgradeRequired,
};

// "SceneMutationFailureType." followed by the value's name.
[[nodiscard]] QString toString(SceneMutationFailureType type);
