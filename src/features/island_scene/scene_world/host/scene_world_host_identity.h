#pragma once

// The owner a scene-world page command belongs to, and the fenced command itself:
// SceneWorldHostIdentity names one island version mounted in one surface generation of one shell
// owner; every command and event of the page carries it (as the eight-key JSON object
// nativeSceneIdentity writes). A SceneWorldHostRequest is one fenced command; its
// SceneWorldCommandReceipt says whether the answer still counts.

#include "shared/json/json_fwd.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct SceneWorldHostIdentity final {
    std::optional<QString> actorId;
    QString islandId;
    std::int64_t sceneVersion = 0;
    std::int64_t planRevision = 0;
    QString contentHash;
    std::optional<QString> surfaceContentHash;
    std::int64_t ownerRevision = 0;
    std::int64_t surfaceGeneration = 0;

    // All eight fields equal (an absent text equals only an absent one).
    [[nodiscard]] bool matches(const SceneWorldHostIdentity &other) const;
    bool operator==(const SceneWorldHostIdentity &) const = default;
};

// The JSON form: exactly the eight keys, in declaration order; absent values are null.
[[nodiscard]] Json nativeSceneIdentity(const SceneWorldHostIdentity &identity);
// True only for an object with exactly the eight keys, each equal to the identity's value (numbers
// numerically, texts exactly, null only for an absent value).
[[nodiscard]] bool nativeSceneIdentityMatches(const Json &value, const SceneWorldHostIdentity &identity);

// The fencing key of a command; it never crosses the wire.
enum class SceneWorldHostOperation {
    load,
    event,
    publication,
    release,
    cancelInput,
    pointerInput,
    pick,
    projectPoints,
    preview,
    cancelPreview,
    exportEdits, // "export"
    commit,
    discard,
    undo,
    editing,
    beginStroke,
    updateStroke,
    endStroke,
    move,
    retryPreview,
    switchProjection,
    cancelTransition,
};
[[nodiscard]] QString sceneWorldHostOperationText(SceneWorldHostOperation operation);

enum class SceneWorldCommandStatus { completed, stale, timedOut, unavailable };
[[nodiscard]] QString sceneWorldCommandStatusText(SceneWorldCommandStatus status);

struct SceneWorldHostRequest final {
    SceneWorldHostIdentity identity;
    SceneWorldHostOperation operation = SceneWorldHostOperation::event;
    std::int64_t sequence = 0;
    std::int64_t inputEpoch = 0;

    bool operator==(const SceneWorldHostRequest &) const = default;
};

// The outcome of one fenced command; `value` is the page's reply value (absent unless completed).
struct SceneWorldCommandReceipt final {
    SceneWorldHostRequest request;
    SceneWorldCommandStatus status = SceneWorldCommandStatus::stale;
    std::shared_ptr<const Json> value;

    // The same request: identities match and operation, sequence and input epoch are equal.
    [[nodiscard]] bool answers(const SceneWorldHostRequest &other) const;
    // Completed with a value of exactly true.
    [[nodiscard]] bool accepted() const;
};
