#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The hand-over of an idea from island creation to authoring: one prompt waits, in memory only,
// for that user's workspace on that island, for at most 24 hours. UI thread only.
class PendingIslandSceneAuthoringPrompts final {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit PendingIslandSceneAuthoringPrompts(Clock clock = {});

    // Replaces the slot; an empty id or a prompt that is not durable leaves it empty.
    void put(const QString &actorId, const QString &islandId, const QString &prompt);
    // A live prompt waits for that user and island. Another user's, or an expired one, empties the
    // slot; another island's only answers false.
    [[nodiscard]] bool hasFor(const QString &actorId, const QString &islandId);
    // The prompt, left in the slot.
    [[nodiscard]] std::optional<QString> peek(const QString &actorId, const QString &islandId);
    // The prompt, taken out of the slot.
    [[nodiscard]] std::optional<QString> take(const QString &actorId, const QString &islandId);
    void clear() { _held.reset(); }
    [[nodiscard]] bool isHolding() const { return _held.has_value(); }

private:
    struct Held {
        QString actorId;
        std::chrono::system_clock::time_point expiresAt;
        QString islandId;
        QString prompt;
    };
    Clock _clock;
    std::optional<Held> _held;
};
