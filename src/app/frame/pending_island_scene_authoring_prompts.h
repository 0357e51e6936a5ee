#pragma once

#include "base/providers/provider.h"

#include <QString>

#include <memory>
#include <optional>

// The one authoring prompt held for an island scene until its page takes it (a prompt written
// before a travel, for example). Dropped on a principal change and after a confirmed shutdown
// checkpoint.
class PendingIslandSceneAuthoringPrompts final {
public:
    void hold(QString islandId, QString prompt) { _held = Held{std::move(islandId), std::move(prompt)}; }
    // The held prompt of that island, which is then no longer held.
    [[nodiscard]] std::optional<QString> take(const QString &islandId)
    {
        if (!_held || _held->islandId != islandId) {
            return std::nullopt;
        }
        return std::exchange(_held, std::nullopt)->prompt;
    }
    [[nodiscard]] bool isHolding() const { return _held.has_value(); }
    void drop() { _held.reset(); }

private:
    struct Held {
        QString islandId;
        QString prompt;
    };
    std::optional<Held> _held;
};

inline const providers::Provider<std::shared_ptr<PendingIslandSceneAuthoringPrompts>>
    pendingIslandSceneAuthoringPromptsProvider{
        [](providers::Ref &) { return std::make_shared<PendingIslandSceneAuthoringPrompts>(); },
        {.name = "pendingIslandSceneAuthoringPrompts"}};
