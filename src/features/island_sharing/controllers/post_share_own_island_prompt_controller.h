#pragma once

#include "core/network/api_failure.h"
#include "features/islands/controllers/my_islands_state.h"
#include "features/islands/domain/island_create_intent.h"
#include "features/islands/domain/island_membership_summary.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

enum class PostShareOwnIslandPromptStatus { hidden, visible, creating, error };

struct PostShareOwnIslandPromptState final {
    PostShareOwnIslandPromptStatus status = PostShareOwnIslandPromptStatus::hidden;
    std::optional<QString> islandId; // where the prompt shows; none when hidden
    std::optional<ApiFailure> failure;

    [[nodiscard]] bool isVisibleFor(const QString &id) const
    {
        return status != PostShareOwnIslandPromptStatus::hidden && islandId == id;
    }
};

// Whether the island home offers a user without an island of their own to create one, after they
// entered a friend's island through a share link, and the creation itself: create, make it the
// default island, resolve the session again, refresh the island list. A later step's failure
// keeps the created island, so a retry never creates a second one; a create whose outcome was
// uncertain is retried with the same idempotency key.
class PostShareOwnIslandPromptController final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        std::function<QCoro::Task<IslandWriteResult>(IslandCreateRequest)> createIsland;
        std::function<QCoro::Task<void>(QString islandId)> setDefaultIsland;
        std::function<QCoro::Task<void>()> resolveSession;
        std::function<QCoro::Task<void>()> refreshMyIslands;
        std::optional<QString> creationUserId;                  // signed in when the controller was made
        std::function<std::optional<QString>()> currentUserId; // signed in now
        IslandCreateIntent::KeySource keySource;               // a fresh UUID v4 when empty
    };

    explicit PostShareOwnIslandPromptController(Dependencies dependencies);

    [[nodiscard]] const PostShareOwnIslandPromptState &state() const { return _state; }

    void offerIfNeeded(const MyIslandsState &myIslands, const QString &islandId);
    void openPersistentEntry(const MyIslandsState &myIslands, const QString &islandId);
    void dismiss();
    // The new island's id, or none when nothing was created or the attempt failed.
    QCoro::Task<std::optional<QString>> createOwnIsland(QString description, QString name);
    void dispose() { _disposed = true; }

signals:
    void changed();

private:
    bool abandonIfSessionChanged();
    void setState(PostShareOwnIslandPromptState state);
    [[nodiscard]] bool creating() const { return _state.status == PostShareOwnIslandPromptStatus::creating; }

    Dependencies _dependencies;
    PostShareOwnIslandPromptState _state;
    bool _dismissed = false;
    std::optional<QString> _createdIslandId;
    std::optional<IslandCreateIntent> _pendingCreate; // a create whose outcome was uncertain
    bool _disposed = false;
};
