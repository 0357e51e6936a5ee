#pragma once

#include "features/island_scene/authoring/domain/authoring_workflow_values.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The owner's unsent idea, kept on the device for one user and one island for up to 7 days so
// that a crash, a restart or leaving the island loses nothing; it is never sent on its own. One
// draft for the whole application: writing one replaces any other. Immutable.
struct AuthoringInputDraft {
    static constexpr qsizetype maximumBytes = 8192;

    QString actorId;  // an identifier
    QString islandId; // an identifier
    QString prompt;   // a durable prompt
    AuthoringMode mode = AuthoringMode::wholeIsland;
    std::optional<AuthoringScope> scope; // never in whole-island mode; may wait for a pick in local mode
    AuthoringInstant savedAt;

    // {"schemaVersion": 1, "actorId", "islandId", "prompt", "mode", "savedAt", "scope" when set},
    // compact; the format error when a field breaks its rule or the text passes 8192 UTF-8 bytes.
    [[nodiscard]] QString encode() const;
    // None for anything but a valid draft (damaged, of another version, too large, inconsistent,
    // and with the age test older than 7 days or dated more than 5 minutes ahead of `now`).
    [[nodiscard]] static std::optional<AuthoringInputDraft> decode(const std::optional<QString> &text,
                                                                   AuthoringInstant now, bool checkAge = true);
};

// Where the input draft is kept. Operations run one at a time in call order.
class AuthoringInputDraftStore {
public:
    virtual ~AuthoringInputDraftStore() = default;

    // The stored draft when it decodes (with the age test) and belongs to exactly that actor and
    // island; none otherwise. Never changes what is stored.
    virtual QCoro::Task<std::optional<AuthoringInputDraft>> read(QString actorId, QString islandId) = 0;
    virtual QCoro::Task<void> write(AuthoringInputDraft draft) = 0;
    // Removes the stored draft when it belongs to the actor (and, when given, to the island),
    // whatever its age.
    virtual QCoro::Task<void> remove(QString actorId, std::optional<QString> islandId = std::nullopt) = 0;
};
