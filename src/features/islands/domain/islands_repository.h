#pragma once

#include "features/islands/domain/archipelago.h"
#include "features/islands/domain/island_membership_summary.h"
#include "features/islands/domain/island_snapshot.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

struct ArchipelagoPageRequest final {
    std::optional<QString> edgeCursor;
    std::int64_t edgeLimit = 100;
    std::optional<QString> nodeCursor;
    std::int64_t nodeLimit = 50;
};

struct IslandCreateRequest final {
    std::optional<QString> description; // sent only when not empty
    QString joinPolicy = QStringLiteral("INVITE_ONLY");
    QString name;                        // sent as given
    // Kept across the explicit retries of one create (IslandCreateIntent), so that a create whose
    // outcome was uncertain is applied once.
    std::optional<QString> idempotencyKey;
};

// Every read and write of islands as a whole, for the signed-in user. Failures are ApiFailure; a
// change of the signed-in principal during a call ends it with AUTH_CONTEXT_CHANGED.
class IslandsRepository {
public:
    virtual ~IslandsRepository() = default;

    [[nodiscard]] virtual QCoro::Task<QList<IslandMembershipSummary>> fetchMyIslands() = 0;
    [[nodiscard]] virtual QCoro::Task<ArchipelagoPage> fetchArchipelagoPage(ArchipelagoPageRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandSnapshot> fetchIslandSnapshot(QString islandId) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandWriteResult> createIsland(IslandCreateRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<IslandWriteResult> joinIsland(QString inviteCode) = 0;
    // The name is trimmed; an empty one or one over 80 UTF-16 code units fails with
    // ISLAND_NAME_INVALID before anything is sent.
    [[nodiscard]] virtual QCoro::Task<IslandWriteResult> updateIsland(QString islandId, QString name) = 0;
};
