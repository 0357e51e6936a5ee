/*
 * Implements the islands repository for tests by passing each operation to its own held queue,
 * where a test can inspect the recorded arguments and settle the calls in the order it needs.
 */
#pragma once

#include "features/islands/domain/islands_repository.h"
#include "held_calls.h"

class FakeIslandsRepository final : public IslandsRepository {
public:
    HeldCalls<QList<IslandMembershipSummary>> myIslands;
    HeldCalls<ArchipelagoPage, ArchipelagoPageRequest> archipelago;
    HeldCalls<IslandSnapshot, QString> snapshot;
    HeldCalls<IslandWriteResult, IslandCreateRequest> create;
    HeldCalls<IslandWriteResult, QString> join;
    // The pair holds the island id first and the new name second.
    HeldCalls<IslandWriteResult, std::pair<QString, QString>> update;

    // Drops every call still held (see HeldCalls::abandon).
    void abandon() { vantrel::test::abandonHeld(myIslands, archipelago, snapshot, create, join, update); }

    QCoro::Task<QList<IslandMembershipSummary>> fetchMyIslands() override { return myIslands.call(); }
    QCoro::Task<ArchipelagoPage> fetchArchipelagoPage(ArchipelagoPageRequest request) override
    {
        return archipelago.call(std::move(request));
    }
    QCoro::Task<IslandSnapshot> fetchIslandSnapshot(QString islandId) override { return snapshot.call(islandId); }
    QCoro::Task<IslandWriteResult> createIsland(IslandCreateRequest request) override
    {
        return create.call(std::move(request));
    }
    QCoro::Task<IslandWriteResult> joinIsland(QString inviteCode) override { return join.call(inviteCode); }
    QCoro::Task<IslandWriteResult> updateIsland(QString islandId, QString name) override
    {
        // Both halves are QStrings, so swapping them would still compile and would only show up in
        // tests that compare the arguments.
        return update.call({islandId, name});
    }
};
