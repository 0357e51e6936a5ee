/*
 * Runs the reads, polling and writes behind the agent tab and keeps their results in one state
 * object, announced through changed(). A refresh starts four reads side by side, plus two for a
 * selected incident, and each goes through read, which stamps its section with a token. After a
 * wait the epochs and the token are checked again, because the account, the selection or the
 * controller may be gone by then. Writes pass role and input guards, then share write, which sends
 * once, waits out an older refresh and runs a new one before another write is let in.
 */
#include "features/ops/ops_agent/agent_controller.h"

#include "base/async/outcome.h"
#include "base/async/timeout.h"
#include "core/network/api_data_decoder.h"
#include "core/network/api_failure.h"
#include "features/ops/ops_agent/agent_readiness.h"
#include "features/ops/ops_agent/agent_repository.h"
#include "shared/json/json.h"

#include <QPointer>

#include <cmath>
#include <set>

namespace {

// What a write refused by its guards gives: done at once, nothing sent.
QCoro::Task<void> nothing()
{
    co_return;
}

// Puts the 20 s request limit on a task. The scheduler is held by value in the coroutine frame, so
// it outlives the wait even if the controller that lent it is destroyed. The constexpr branch is
// needed because a void future has no value to return.
template <typename T>
QCoro::Task<T> limited(std::shared_ptr<async::Scheduler> scheduler, QCoro::Task<T> work)
{
    const async::SharedFuture<T> future =
        async::withTimeout<T>(*scheduler, std::move(work), AgentController::requestLimit);
    if constexpr (std::is_void_v<T>)
        co_await future;
    else
        co_return co_await future;
}

// An answer for another id throws, so read handles it as a failed read and empties the section
// instead of showing the wrong incident.
QCoro::Task<AgentIncident> checkedIncident(std::shared_ptr<AgentRepository> repository, QString id)
{
    AgentIncident incident = co_await repository->incident(id);
    if (incident.id != id)
        throw FormatError("Incident mismatch");
    co_return incident;
}

QCoro::Task<AgentReport> checkedReport(std::shared_ptr<AgentRepository> repository, QString id)
{
    AgentReport report = co_await repository->report(id);
    if (report.incident.id != id)
        throw FormatError("Report mismatch");
    co_return report;
}

// The held list and the next page, without repeated ids, cut to the bound and read back through
// the list decoder so that the merged list keeps the bounds of a server answer.
QCoro::Task<AgentIncidents> mergedPage(std::shared_ptr<AgentRepository> repository, AgentIncidents current)
{
    // moreIncidents has checked that a cursor is held; without one this would be the same
    // first-page request that a refresh makes.
    const AgentIncidents page = co_await repository->incidents(current.nextCursor);
    // The held list is walked first and the first copy of an id wins: held a, b and page b, c give
    // a, b, c, with b as it was held.
    std::set<QString> seen;
    QList<AgentIncident> merged;
    for (const QList<AgentIncident> *list : {&std::as_const(current.items), &page.items}) {
        for (const AgentIncident &incident : *list) {
            if (seen.insert(incident.id).second)
                merged.append(incident);
        }
    }
    merged = merged.mid(0, AgentIncidents::maximumItems);
    Json payload = Json::object();
    payload["schemaVersion"] = 1;
    payload["incidents"] = Json::array();
    for (const AgentIncident &incident : merged)
        payload["incidents"].push_back(incident.toJson());
    payload["nextCursor"] = page.nextCursor ? Json(page.nextCursor->toStdString()) : Json();
    co_return AgentIncidents::read(payload);
}

// Tells a refusal from an unknown result. A 4xx status means refused, except 408, after which the
// write may or may not have happened. So 403 gives writeRefused, while 408, 503 or a failure
// without a status gives writeUnconfirmed.
QString outcomeText(const async::Outcome<void, ApiFailure> &outcome)
{
    if (!outcome.failed())
        return AgentTexts::writeDone;
    if (const ApiFailure *failure = outcome.failure()) {
        const std::optional<int> status = failure->status();
        if (status && *status >= 400 && *status <= 499 && *status != 408)
            return AgentTexts::writeRefused;
    }
    return AgentTexts::writeUnconfirmed;
}

Json reasonBody(const QString &reason)
{
    Json body = Json::object();
    body["reason"] = reason.toStdString();
    return body;
}

} // namespace

AgentController::AgentController(std::shared_ptr<AgentRepository> repository, std::shared_ptr<async::Scheduler> scheduler)
    : _repository(std::move(repository)), _scheduler(std::move(scheduler))
{
}

AgentController::~AgentController() = default;

// Whether work started under this epoch may still touch the state: the controller is not disposed,
// someone is signed in and the account has not changed since.
bool AgentController::isCurrent(qint64 epoch) const
{
    return !_disposed && _state.accountId.has_value() && _state.ownerEpoch == epoch;
}

void AgentController::notify()
{
    if (!_disposed)
        emit changed();
}

// Leaving the tab stops the polling but not the reads under way; their results still land in the
// state, as isCurrent does not look at the active flag.
void AgentController::setActive(bool active)
{
    if (_disposed || active == _state.active)
        return;
    _state.active = active;
    _pollTimer.cancel();
    if (active)
        start();
}

void AgentController::start()
{
    if (!_state.active || !canStartWork())
        return;
    _pollTimer.cancel();
    // Armed before the refresh, because refresh can emit changed() before it returns. A slot that
    // then calls setActive(false) must find the timer already set, or polling would start after it
    // was switched off.
    schedulePoll();
    (void)refresh();
}

// A one-shot timer that arms itself again before refreshing, so ticks stay 15 s apart however long
// the reads take. A read may run for 20 s, so a tick can meet a refresh still under way; refresh
// then joins it.
void AgentController::schedulePoll()
{
    _pollTimer = _scheduler->after(pollInterval, [this] {
        schedulePoll();
        (void)refresh();
    });
}

// Loads one section. The caller may pin the read to an account epoch, a selection epoch or both; a
// pinned epoch that no longer holds makes the result go unused. A section that is already being
// read is left alone, and the call ends at once without an error.
template <typename T>
QCoro::Task<void> AgentController::read(AgentSection<T> AgentState::*member, std::function<QCoro::Task<T>()> loader,
                                        std::optional<qint64> ownerEpoch, std::optional<qint64> selection)
{
    if ((_state.*member).readToken != 0 || !canStartWork())
        co_return;
    if (ownerEpoch && *ownerEpoch != _state.ownerEpoch)
        co_return;
    const qint64 epoch = _state.ownerEpoch;
    const quint64 token = ++_nextToken;
    {
        AgentSection<T> &section = _state.*member;
        section.readToken = token;
        section.loading = true;
        section.failure.reset();
    }
    notify();
    const QPointer<AgentController> self(this);
    const auto current = [&] {
        // Self is tested first, since the rest reaches through this. The token catches a section
        // that was cleared and read anew while the account stayed the same.
        return self && isCurrent(epoch) && (_state.*member).readToken == token
               && (!selection || *selection == _selectionEpoch);
    };
    // notify() runs slots directly, and one of them may have changed the account or selection, so
    // this is checked before a request is sent.
    if (!current())
        co_return;
    QCoro::Task<T> work = limited<T>(_scheduler, loader());
    auto outcome = co_await async::attempt(std::move(work));
    if (!current())
        co_return;
    AgentSection<T> &section = _state.*member;
    if (outcome.failed()) {
        section.data.reset();
        section.failure = AgentTexts::readFailure;
    } else {
        section.data = std::move(outcome).value();
    }
    // Zero opens the section for the next read. The early returns above leave the token alone,
    // because by then it may belong to a newer read.
    section.readToken = 0;
    section.loading = false;
    notify();
}

QCoro::Task<void> AgentController::refresh()
{
    if (!_state.active || !canStartWork())
        co_return;
    if (!_refreshInFlight) {
        // The task runs up to its first suspension right here. If it is already finished,
        // runRefresh has done its own clearing, and storing the future now would leave a finished
        // one that later calls would join forever.
        const auto future = async::SharedFuture<void>::fromTask(runRefresh(_state.ownerEpoch));
        if (future.isReady())
            co_return;
        _refreshInFlight = future;
    }
    // A copy, because setAccount or dispose may reset the member during the wait.
    const async::SharedFuture<void> running = *_refreshInFlight;
    co_await running;
}

// Starts the reads together and then waits for them in turn; a QCoro task runs from the moment it
// is called, so the order of the awaits does not serialise the requests. The loaders hold the
// repository themselves and do not depend on the controller staying alive.
QCoro::Task<void> AgentController::runRefresh(qint64 epoch)
{
    const auto repository = _repository;
    const std::function<QCoro::Task<AgentStatus>()> status = [repository] { return repository->status(); };
    const std::function<QCoro::Task<AgentIncidents>()> incidents = [repository] {
        // No cursor means the first page, so a refresh replaces a list that moreIncidents had made
        // longer.
        return repository->incidents(std::nullopt);
    };
    const std::function<QCoro::Task<QList<AgentMaintenance>>()> maintenance = [repository] {
        return repository->maintenance();
    };
    const std::function<QCoro::Task<AgentPolicy>()> policy = [repository] { return repository->policy(); };
    QCoro::Task<void> reads[] = {read(&AgentState::status, status, epoch, std::nullopt),
                                 read(&AgentState::incidents, incidents, epoch, std::nullopt),
                                 read(&AgentState::maintenance, maintenance, epoch, std::nullopt),
                                 read(&AgentState::policy, policy, epoch, std::nullopt)};
    const QPointer<AgentController> self(this);
    std::optional<QCoro::Task<void>> detail;
    if (_state.selectedIncidentId && isCurrent(epoch))
        detail.emplace(refreshDetail());
    for (QCoro::Task<void> &task : reads)
        co_await task;
    if (detail)
        co_await *detail;
    // After an account change setAccount has dropped this refresh already, and the member may hold
    // the new account's one, which must stay.
    if (self && isCurrent(epoch))
        _refreshInFlight.reset();
}

// Reads the selected incident and its report side by side. Both are tied to the selection epoch,
// so a result that arrives after another select is dropped.
QCoro::Task<void> AgentController::refreshDetail()
{
    const std::optional<QString> id = _state.selectedIncidentId;
    if (!id || !_state.active)
        co_return;
    const auto repository = _repository;
    const std::function<QCoro::Task<AgentIncident>()> incident = [repository, id = *id] {
        return checkedIncident(repository, id);
    };
    const std::function<QCoro::Task<AgentReport>()> report = [repository, id = *id] {
        return checkedReport(repository, id);
    };
    QCoro::Task<void> incidentRead = read(&AgentState::incident, incident, std::nullopt, _selectionEpoch);
    QCoro::Task<void> reportRead = read(&AgentState::report, report, std::nullopt, _selectionEpoch);
    co_await incidentRead;
    co_await reportRead;
}

QCoro::Task<void> AgentController::select(QString incidentId)
{
    if (!_state.active || !canStartWork())
        co_return;
    _state.selectedIncidentId = incidentId;
    ++_selectionEpoch;
    // Clearing also sets the read token to 0, which lets the new read start while the old request
    // still runs. If the old one took token 5 and the new one takes 6, the old answer finds 6 and
    // is dropped.
    _state.incident.clear();
    _state.report.clear();
    co_await refreshDetail();
}

// Appends the next page through read, so it cannot overlap a refresh of the same list, and a
// failed page clears the items already held too. Stops when there is no cursor or the list has
// reached its bound.
QCoro::Task<void> AgentController::moreIncidents()
{
    const std::optional<AgentIncidents> current = _state.incidents.data;
    const qint64 epoch = _state.ownerEpoch;
    if (!_state.active || !current || !current->nextCursor || _state.incidents.loading
        || current->items.size() >= AgentIncidents::maximumItems)
        co_return;
    const auto repository = _repository;
    const std::function<QCoro::Task<AgentIncidents>()> loader = [repository, held = *current] {
        return mergedPage(repository, held);
    };
    const QPointer<AgentController> self(this);
    co_await read(&AgentState::incidents, loader, std::nullopt, std::nullopt);
    if (self && isCurrent(epoch))
        notify();
}

// Sends one write and keeps the writing flag up until the refresh after it has ended, so a second
// write cannot start from data read before the first. A missing or blank reason ends the call
// without a message.
QCoro::Task<void> AgentController::write(QString path, Json body, bool put, bool requireReason)
{
    if (_state.writing || !canStartWork())
        co_return;
    if (requireReason) {
        const auto reason = body.find("reason");
        if (reason == body.end() || !reason->is_string()
            || QString::fromStdString(reason->get<std::string>()).trimmed().isEmpty())
            co_return;
    }
    const qint64 epoch = _state.ownerEpoch;
    _state.writing = true;
    _state.writeMessage.reset();
    notify();
    const QPointer<AgentController> self(this);
    if (self && isCurrent(epoch)) {
        QCoro::Task<void> work = limited<void>(_scheduler, _repository->write(path, std::move(body), put));
        const auto outcome = co_await async::attempt<ApiFailure>(std::move(work));
        if (self && isCurrent(epoch)) {
            _state.writeMessage = outcomeText(outcome);
            notify();
        }
    }
    // The writing flag is not lowered here: setAccount has replaced the whole state, and the flag
    // may now belong to a write of the new account.
    if (!self || !isCurrent(epoch))
        co_return;
    // A refresh already running may have read its data before the write. It is waited out first,
    // because refresh() would otherwise join it and confirm the write with old data.
    if (_refreshInFlight) {
        const async::SharedFuture<void> running = *_refreshInFlight;
        co_await running;
    }
    if (!self || !isCurrent(epoch))
        co_return;
    co_await refresh();
    if (!self || !isCurrent(epoch))
        co_return;
    _state.writing = false;
    notify();
}

// Needs the incident itself to be loaded and to match the selection, so nothing is sent for an
// incident whose details are still loading or failed to load. Id abc and action ack give
// incidents/abc/ack.
QCoro::Task<void> AgentController::incidentWrite(QString action, Json body)
{
    const std::optional<QString> id = _state.selectedIncidentId;
    if (!canOperate() || !id || !_state.incident.data || _state.incident.data->id != *id)
        return nothing();
    return write(QStringLiteral("incidents/") + apiPathSegment(*id) + u'/' + action, std::move(body), false, true);
}

QCoro::Task<void> AgentController::acknowledge(QString reason)
{
    return incidentWrite(QStringLiteral("ack"), reasonBody(reason));
}

QCoro::Task<void> AgentController::silence(int hours, QString reason)
{
    if (hours < 1 || hours > 24)
        return nothing();
    Json body = reasonBody(reason);
    // The end is counted from the scheduler's wall clock and sent in UTC: 2 hours is 7200 s, so
    // 10:00 becomes T12:00:00.000Z.
    body["until"] = agentIsoUtc(_scheduler->wallNow().addSecs(qint64(hours) * 3600)).toStdString();
    return incidentWrite(QStringLiteral("silence"), std::move(body));
}

// Observe mode may be chosen whatever the readiness; automatic has to pass
// canKeepOrEnableAutomatic. The current policy must be loaded first, and the limit must be finite
// and not negative, so 0 is accepted and NaN is not.
QCoro::Task<void> AgentController::savePolicy(QString mode, QString reason, double monthlyLimitCny)
{
    const bool allowedMode = mode == u"observe" || (mode == u"automatic" && canKeepOrEnableAutomatic());
    if (!_state.accountId || _state.role != u"SUPER_ADMIN" || !_state.policy.data || !std::isfinite(monthlyLimitCny)
        || monthlyLimitCny < 0 || !allowedMode)
        return nothing();
    Json body = Json::object();
    body["mode"] = mode.toStdString();
    body["observationHours"] = 24;
    body["monthlyLimitCny"] = monthlyLimitCny;
    body["reason"] = reason.toStdString();
    return write(QStringLiteral("policy"), std::move(body), true, true);
}

// Compares with the server's time from the last status, not the local clock. The window must still
// be open and have room for a full 30 minutes: expiry 10:20 with a latest end of 10:50 can be
// renewed, with 10:49 it cannot.
bool AgentController::canRenew(const AgentMaintenance &window) const
{
    const auto &status = _state.status.data;
    if (window.state != u"active" || !status || !status->serverTime || !window.expiresAt || !window.maxExpiresAt)
        return false;
    return *window.expiresAt > *status->serverTime && window.expiresAt->addSecs(30 * 60) <= *window.maxExpiresAt;
}

// Not a coroutine itself: the window reference is used up before the call returns, and write keeps
// its own copy of the path. Made a coroutine, it could outlive the callers' by-value window.
QCoro::Task<void> AgentController::maintenanceWrite(const AgentMaintenance &window, QString action, Json body,
                                                    bool requireReason)
{
    if (!_state.accountId || _state.role != u"SUPER_ADMIN" || window.state != u"active")
        return nothing();
    return write(QStringLiteral("maintenance/") + apiPathSegment(window.id) + u'/' + action, std::move(body), false,
                 requireReason);
}

QCoro::Task<void> AgentController::endMaintenance(AgentMaintenance window, QString reason)
{
    return maintenanceWrite(window, QStringLiteral("end"), reasonBody(reason), true);
}

QCoro::Task<void> AgentController::renewMaintenance(AgentMaintenance window, QString reason)
{
    if (!canRenew(window))
        return nothing();
    Json body = reasonBody(reason);
    body["durationMinutes"] = 30;
    return maintenanceWrite(window, QStringLiteral("renew"), std::move(body), true);
}

// The one write that goes without a reason, hence the empty body and the false flag.
QCoro::Task<void> AgentController::reconcileMaintenance(AgentMaintenance window)
{
    return maintenanceWrite(window, QStringLiteral("reconcile"), Json::object(), false);
}

QCoro::Task<void> AgentController::createMaintenance(Json body)
{
    if (!_state.accountId || _state.role != u"SUPER_ADMIN" || !body.is_object())
        return nothing();
    return write(QStringLiteral("maintenance"), std::move(body), false, true);
}

bool AgentController::canOperate() const
{
    return _state.accountId && (_state.role == u"SUPER_ADMIN" || _state.role == u"OPERATOR");
}

bool AgentController::canEnableAutomatic() const
{
    return canEnableAgentAutomatic(_state.status.data ? &*_state.status.data : nullptr);
}

// A policy that is already automatic may be saved again, say with another limit, even when the
// readiness conditions no longer hold.
bool AgentController::canKeepOrEnableAutomatic() const
{
    return (_state.policy.data && _state.policy.data->mode == u"automatic") || canEnableAutomatic();
}

void AgentController::setAccount(std::optional<QString> accountId, std::optional<QString> role)
{
    if (_disposed || (accountId == _state.accountId && role == _state.role))
        return;
    const bool active = _state.active;
    // Carried on from the old state, not restarted: a fresh AgentState has epoch 0, which could
    // match reads still running for an earlier account.
    const qint64 epoch = _state.ownerEpoch + 1;
    _state = AgentState{};
    _state.active = active;
    _state.ownerEpoch = epoch;
    _state.accountId = std::move(accountId);
    _state.role = std::move(role);
    ++_selectionEpoch;
    // Dropped before start(), or the new account's first refresh would join the old account's and
    // read nothing of its own.
    _refreshInFlight.reset();
    _pollTimer.cancel();
    notify();
    start();
}

// Ends the controller's work for good without a last changed(). Requests on their way are not
// cancelled; raising the epochs makes their results go unused.
void AgentController::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    ++_state.ownerEpoch;
    ++_selectionEpoch;
    _pollTimer.cancel();
    _refreshInFlight.reset();
}
