/*
 * Fetches the sections of the console concurrently and merges each one into the shared store as it
 * arrives. load() raises the store's generation, publishes a loading state and starts one
 * loadSection coroutine per section; each fetches, checks that its generation is still the latest,
 * and writes its data or failure into a fresh copy of the state. What the final status needs,
 * blocking failures and unexpected errors, travels through one shared LoadOutcomes, which load()
 * reads after awaiting every section.
 */
#include "features/ops/controllers/ops_console_load_coordinator.h"

#include "base/async/outcome.h"
#include "features/ops/domain/repositories/ops_repository.h"
#include "features/ops/controllers/ops_console_state.h"

#include <exception>
#include <functional>
#include <vector>

namespace {

using Failure = std::optional<ApiFailure> OpsConsoleState::*;

// What the sections of one load report back beyond the state.
struct LoadOutcomes {
    // Only the first entry decides the final status: if users fails as unauthenticated before
    // reports fails as forbidden, the console settles on error, not forbidden.
    QList<ApiFailure> blocking; // in order of arrival
    std::exception_ptr other;   // the first error that is not an ApiFailure
};

// Runs one section from fetch to merge. The parameters are taken by value so that they live in the
// coroutine frame across the suspension; fetch and apply are the only parts that differ in
// behaviour between sections.
template <typename T>
QCoro::Task<void> loadSection(std::shared_ptr<OpsConsoleStore> store, quint64 generation, bool blocking,
                              std::shared_ptr<LoadOutcomes> outcomes, std::function<QCoro::Task<T>()> fetch,
                              std::function<void(OpsConsoleState &, T)> apply, Failure failure)
{
    auto outcome = co_await async::attempt<ApiFailure>(async::invokeTask(fetch));
    // With two loads running, the first holds generation 1 while the store says 2, so its late
    // sections stop here. This comes before the outcome is examined, so a stale failure is not
    // recorded as blocking either.
    if (store->loadGeneration() != generation)
        co_return; // a newer load owns the section
    // Copied after the await, not before: other sections, page loads and operator actions may have
    // replaced the state meanwhile, and an older copy would undo their changes.
    OpsConsoleState next = store->state();
    if (outcome.succeeded()) {
        apply(next, std::move(outcome).value());
        next.*failure = std::nullopt;
    } else if (const ApiFailure *error = outcome.failure()) {
        // The failure is kept on the section in either case; only a blocking section can also turn
        // the whole console.
        if (blocking && isOpsBlockingFailure(*error))
            outcomes->blocking.append(*error);
        next.*failure = *error;
    } else {
        // Recorded instead of thrown, so that load() still waits for the remaining sections and
        // settles the status before the error leaves.
        if (!outcomes->other)
            outcomes->other = outcome.error();
        co_return;
    }
    store->setState(std::move(next));
}

// Builds the apply step of a paged section. It replaces the list and its cursor together, so a
// reload also discards pages appended earlier and paging resumes after the new first page.
template <typename T>
std::function<void(OpsConsoleState &, OpsPage<T>)> pageInto(QList<T> OpsConsoleState::*list,
                                                            std::optional<QString> OpsConsoleState::*cursor)
{
    return [list, cursor](OpsConsoleState &state, OpsPage<T> page) {
        state.*list = std::move(page.items);
        state.*cursor = std::move(page.nextCursor);
    };
}

} // namespace

OpsConsoleLoadCoordinator::OpsConsoleLoadCoordinator(std::shared_ptr<OpsRepository> repository,
                                                     std::shared_ptr<OpsConsoleStore> store)
    : _repository(std::move(repository)), _store(std::move(store))
{
}

QCoro::Task<void> OpsConsoleLoadCoordinator::load()
{
    // Local copies keep the store and repository alive across the awaits, so the rest of the
    // coroutine does not depend on the coordinator's members.
    const auto store = _store;
    const auto repository = _repository;
    // Raised before anything is published or fetched, which makes the sections of an earlier load
    // stale at once.
    const quint64 generation = store->beginLoad();

    // Only status, failures and the last action's outcome are reset. Data and cursors stay, so the
    // previous content remains in the state until each section replaces it.
    OpsConsoleState loading = store->state();
    loading.status = OpsConsoleStatus::loading;
    loading.failure = std::nullopt;
    loading.actionFailure = std::nullopt;
    loading.actionMessage = std::nullopt;
    for (const Failure field : {&OpsConsoleState::overviewFailure, &OpsConsoleState::scenePipelineFailure,
                                &OpsConsoleState::healthFailure, &OpsConsoleState::reportsFailure,
                                &OpsConsoleState::usersFailure, &OpsConsoleState::systemAdminsFailure,
                                &OpsConsoleState::islandsFailure, &OpsConsoleState::monitoringEventsFailure,
                                &OpsConsoleState::auditLogsFailure}) {
        loading.*field = std::nullopt;
    }
    store->setState(std::move(loading));

    const auto outcomes = std::make_shared<LoadOutcomes>();
    const auto none = std::nullopt;
    // A QCoro task starts running when it is created, so each push_back below already launches its
    // fetch; the vector just holds the tasks to be awaited.
    std::vector<QCoro::Task<void>> sections;
    sections.push_back(loadSection<OpsOverview>(
        store, generation, true, outcomes, [repository] { return repository->getOverview(); },
        [](OpsConsoleState &s, OpsOverview v) { s.overview = std::move(v); }, &OpsConsoleState::overviewFailure));
    // Not blocking: a forbidden answer here is stored in scenePipelineFailure, and the console can
    // still become ready. The system admins section is treated the same way; the other seven are
    // blocking.
    sections.push_back(loadSection<OpsScenePipelineOverview>(
        store, generation, false, outcomes, [repository] { return repository->getScenePipelineOverview(); },
        [](OpsConsoleState &s, OpsScenePipelineOverview v) { s.scenePipeline = std::move(v); },
        &OpsConsoleState::scenePipelineFailure));
    sections.push_back(loadSection<OpsHealth>(
        store, generation, true, outcomes, [repository] { return repository->getHealth(); },
        [](OpsConsoleState &s, OpsHealth v) { s.health = std::move(v); }, &OpsConsoleState::healthFailure));
    // An empty cursor asks for the first page.
    sections.push_back(loadSection<OpsPage<OpsReport>>(
        store, generation, true, outcomes, [repository, none] { return repository->listReports(none); },
        pageInto(&OpsConsoleState::reports, &OpsConsoleState::reportsNextCursor), &OpsConsoleState::reportsFailure));
    sections.push_back(loadSection<OpsPage<OpsUser>>(
        store, generation, true, outcomes, [repository, none] { return repository->listUsers(none); },
        pageInto(&OpsConsoleState::users, &OpsConsoleState::usersNextCursor), &OpsConsoleState::usersFailure));
    sections.push_back(loadSection<QList<OpsSystemAdmin>>(
        store, generation, false, outcomes, [repository] { return repository->listSystemAdmins(); },
        [](OpsConsoleState &s, QList<OpsSystemAdmin> v) { s.systemAdmins = std::move(v); },
        &OpsConsoleState::systemAdminsFailure));
    sections.push_back(loadSection<OpsPage<OpsIsland>>(
        store, generation, true, outcomes, [repository, none] { return repository->listIslands(none); },
        pageInto(&OpsConsoleState::islands, &OpsConsoleState::islandsNextCursor), &OpsConsoleState::islandsFailure));
    sections.push_back(loadSection<OpsPage<OpsOperationalEvent>>(
        store, generation, true, outcomes, [repository, none] { return repository->listMonitoringEvents(none); },
        pageInto(&OpsConsoleState::monitoringEvents, &OpsConsoleState::monitoringEventsNextCursor),
        &OpsConsoleState::monitoringEventsFailure));
    sections.push_back(loadSection<OpsPage<OpsAuditLog>>(
        store, generation, true, outcomes, [repository, none] { return repository->listAuditLogs(none); },
        pageInto(&OpsConsoleState::auditLogs, &OpsConsoleState::auditLogsNextCursor),
        &OpsConsoleState::auditLogsFailure));
    // The order of waiting does not matter, since all sections are already under way; the loop
    // lasts about as long as the slowest one.
    for (QCoro::Task<void> &section : sections) {
        co_await std::move(section);
    }

    if (store->loadGeneration() != generation)
        co_return; // a newer load settles the status
    OpsConsoleState settled = store->state();
    if (outcomes->blocking.isEmpty()) {
        settled.status = OpsConsoleStatus::ready;
        settled.failure = std::nullopt;
    } else {
        // Applied only now, after the last section, because this state also clears the action and
        // loading-more flags and no later merge should follow it.
        settled = opsStateForBlockingFailure(std::move(settled), outcomes->blocking.first());
    }
    // Published before the rethrow, so that an unexpected error does not leave the console in
    // loading.
    store->setState(std::move(settled));
    if (outcomes->other)
        std::rethrow_exception(outcomes->other);
}
