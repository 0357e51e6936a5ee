/*
 * Maps each value to a fixed text in a switch without a default, so a compiler can warn when a new
 * value has no case.
 */
#include "core/network/scene_mutation_failure_type.h"

QString toString(SceneMutationFailureType type)
{
    switch (type) {
    case SceneMutationFailureType::idempotencyConflict:
        return QStringLiteral("SceneMutationFailureType.idempotencyConflict");
    case SceneMutationFailureType::sceneVersionConflict:
        return QStringLiteral("SceneMutationFailureType.sceneVersionConflict");
    case SceneMutationFailureType::clientUpgradeRequired:
        return QStringLiteral("SceneMutationFailureType.clientUpgradeRequired");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return {};
}

