// The agent controller over a repository whose answers the test releases: one shared refresh,
// sections cleared on failure, account changes that drop late results, selection races and
// mismatched answers, merged incident pages, the write protocol's outcomes and its confirming
// refresh, polling in virtual time.

#include "base/async/virtual_scheduler.h"
#include "core/network/api_failure.h"
#include "features/ops/ops_agent/agent_controller.h"
#include "features/ops/ops_agent/agent_repository.h"
#include "pending_answers.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantrel::test::parseJsonText;

// Turns a bool answer into the void task the interface asks for. The value is dropped, but a
// failure is thrown again by the co_await and so reaches the controller. The task is taken by
// value so that it lives in this coroutine while the wait lasts.
QCoro::Task<void> written(QCoro::Task<bool> answer)
{
    const bool done = co_await std::move(answer);
    (void)done;
}

// Every call waits under a name until the test resolves or fails that name, so the test decides
// the order in which answers arrive. The names here must match the ones the tests use.
class FakeAgentRepository final : public AgentRepository {
public:
    QCoro::Task<AgentStatus> status() override { return answers.wait<AgentStatus>(QStringLiteral("status")); }
    QCoro::Task<AgentIncidents> incidents(std::optional<QString> cursor) override
    {
        // A request without a cursor is recorded with an empty string, which tells a first page
        // from one asked for with "next".
        return answers.wait<AgentIncidents>(QStringLiteral("incidents"), {cursor.value_or(QString())});
    }
    QCoro::Task<AgentIncident> incident(QString id) override
    {
        return answers.wait<AgentIncident>(QStringLiteral("incident"), {id});
    }
    QCoro::Task<AgentReport> report(QString id) override { return answers.wait<AgentReport>(QStringLiteral("report"), {id}); }
    QCoro::Task<QList<AgentMaintenance>> maintenance() override
    {
        return answers.wait<QList<AgentMaintenance>>(QStringLiteral("maintenance"));
    }
    QCoro::Task<AgentPolicy> policy() override { return answers.wait<AgentPolicy>(QStringLiteral("policy")); }
    QCoro::Task<void> write(QString path, Json body, bool put) override
    {
        // The body is stored as text at the time of the call, before any answer, so tests can
        // compare exactly what was sent and count writes that never get an answer.
        writes.append({path, QString::fromStdString(dumpJson(body)), put});
        return written(answers.wait<bool>(QStringLiteral("write"), {path}));
    }

    struct Write {
        QString path;
        QString body;
        bool put = false;
    };
    vantrel::test::PendingAnswers answers;
    QList<Write> writes;
};

// Goes through the real reader, so the text has to stay valid for it. The time is inserted between
// quotes as it is, and tests use it to tell one status from another and to set the server's clock.
AgentStatus statusAt(const char *serverTime)
{
    return AgentStatus::read(parseJsonText(std::string(R"({"schemaVersion":1,"serverTime":")") + serverTime
                                           + R"(","mode":"observe","agentHealthy":true,"cloud":{},"notifications":{},"ai":{}})"));
}

// The id is put into the JSON unescaped, so it must not contain quotes or backslashes. A space, as
// in "inc 1", is fine.
AgentIncident incident(const QString &id)
{
    return AgentIncident::read(parseJsonText(R"({"id":")" + id.toStdString()
                                             + R"(","title":"t","service":"api","severity":"error","state":"open"})"));
}

// Builds consecutive ids beginning at from: page(170, 50, true) holds i170 to i219 and the cursor
// "next", while more = false gives a null cursor. Overlapping ranges therefore produce repeated
// ids on purpose.
AgentIncidents page(int from, int count, bool more)
{
    std::string items;
    for (int i = from; i < from + count; ++i)
        items += (i > from ? "," : "") + std::string(R"({"id":"i)") + std::to_string(i)
                 + R"(","title":"t","service":"api","severity":"warning","state":"open"})";
    return AgentIncidents::read(parseJsonText(R"({"schemaVersion":1,"incidents":[)" + items + R"(],"nextCursor":)"
                                              + (more ? "\"next\"" : "null") + "}"));
}

// The report carries an incident of its own, whose id tells which selection it answers.
AgentReport reportOf(const QString &id)
{
    return AgentReport::read(parseJsonText(R"({"incident":{"id":")" + id.toStdString()
                                           + R"(","title":"t","service":"api","severity":"error","state":"open"},"markdown":"m"})"));
}

AgentPolicy policy()
{
    return AgentPolicy::read(parseJsonText(R"({"schemaVersion":1,"mode":"observe","monthlyLimitCny":10})"));
}

// Kind, code and text are the same for every status, so a difference in outcome between, say, 409
// and 503 can come only from the status number.
ApiFailure httpFailure(int status)
{
    return ApiFailure(ApiFailureKind::server, QStringLiteral("HTTP"), QStringLiteral("x"), {.status = status});
}

class AgentControllerTest : public ::testing::Test {
protected:
    // Runs while the controller and the repository still exist, so reads left open by a test are
    // given up before the fixture's members are destroyed.
    void TearDown() override { answers().abandon(); }
    // Sets an account but leaves the controller inactive; tests start the reads and the polling
    // with setActive(true).
    void SetUp() override
    {
        controller = std::make_shared<AgentController>(repository, scheduler);
        controller->setAccount(QStringLiteral("usr_1"), QStringLiteral("SUPER_ADMIN"));
    }

    // Answers the four reads of a refresh.
    void answerRefresh(AgentStatus status = statusAt("2026-03-01T08:00:00Z"))
    {
        // The detail reads are not among these four. With an incident selected, a refresh also
        // asks for the incident and its report, and the test has to answer those itself. The
        // incidents page has a cursor, so more pages can be asked for afterwards.
        answers().resolve(QStringLiteral("status"), status);
        answers().resolve(QStringLiteral("incidents"), page(0, 2, true));
        answers().resolve(QStringLiteral("maintenance"), QList<AgentMaintenance>{});
        answers().resolve(QStringLiteral("policy"), policy());
        settle();
    }

    // Selecting starts two reads, the incident and its report, and both are answered with the id
    // that was selected, as an answer for another id would be rejected.
    void selectAndLoad(const QString &id)
    {
        (void)controller->select(id);
        answers().resolve(QStringLiteral("incident"), incident(id));
        answers().resolve(QStringLiteral("report"), reportOf(id));
        settle();
    }

    // Runs the work that is ready without moving the clock, so no poll or time limit can fire
    // here.
    void settle() { scheduler->runMicrotasks(); }
    vantrel::test::PendingAnswers &answers() { return repository->answers; }
    const AgentState &state() const { return controller->state(); }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakeAgentRepository> repository = std::make_shared<FakeAgentRepository>();
    std::shared_ptr<AgentController> controller;
};

TEST_F(AgentControllerTest, ActivationReadsOnceAndAFailedSectionLosesItsData)
{
    controller->setActive(true);
    (void)controller->refresh(); // joins the running refresh
    // count() covers the reads asked for so far, answered or not, while open() covers those still
    // waiting.
    EXPECT_EQ(answers().count(QStringLiteral("status")), 1);
    EXPECT_TRUE(state().policy.loading);
    answers().resolve(QStringLiteral("status"), statusAt("2026-03-01T08:00:00Z"));
    answers().resolve(QStringLiteral("incidents"), page(0, 2, true));
    answers().resolve(QStringLiteral("maintenance"), QList<AgentMaintenance>{});
    answers().fail<AgentPolicy>(QStringLiteral("policy"), httpFailure(500));
    settle();
    EXPECT_TRUE(state().status.data.has_value());
    EXPECT_EQ(state().incidents.data->items.size(), 2);
    EXPECT_FALSE(state().policy.data.has_value());
    // One failed read leaves the other three sections with their data: the sections are settled
    // separately.
    EXPECT_EQ(state().policy.failure, AgentTexts::readFailure);
    EXPECT_FALSE(state().policy.loading);

    // The next tick comes 15 s later; none after deactivation.
    scheduler->advance(std::chrono::seconds(15));
    EXPECT_EQ(answers().count(QStringLiteral("status")), 2);
    answerRefresh();
    controller->setActive(false);
    scheduler->advance(std::chrono::seconds(60));
    // Sixty seconds would have room for four polls, so an unchanged count shows that polling
    // stopped.
    EXPECT_EQ(answers().count(QStringLiteral("status")), 2);
}

TEST_F(AgentControllerTest, AnAccountChangeEmptiesEverythingAndDropsLateResults)
{
    controller->setActive(true);
    answerRefresh();
    selectAndLoad(QStringLiteral("i0"));
    scheduler->advance(std::chrono::seconds(15)); // a refresh with detail reads in flight
    // The user id is the same and only the role differs, which already counts as another account.
    controller->setAccount(QStringLiteral("usr_1"), QStringLiteral("AUDITOR"));
    EXPECT_FALSE(state().status.data || state().incidents.data || state().incident.data || state().report.data);
    EXPECT_FALSE(state().selectedIncidentId.has_value());
    // The old answers land after the new account's reads began: only the new ones apply.
    answers().resolve(QStringLiteral("status"), statusAt("2020-01-01T00:00:00Z"));
    // For each name there are now two open reads, one from before the change and one from after.
    // The test relies on resolve() answering the oldest first, so these go to the old reads.
    answers().resolve(QStringLiteral("incidents"), page(0, 1, false));
    answers().resolve(QStringLiteral("maintenance"), QList<AgentMaintenance>{});
    answers().resolve(QStringLiteral("policy"), policy());
    answers().resolve(QStringLiteral("incident"), incident(QStringLiteral("i0")));
    answers().resolve(QStringLiteral("report"), reportOf(QStringLiteral("i0")));
    settle();
    EXPECT_FALSE(state().status.data.has_value());
    EXPECT_TRUE(state().status.loading); // the new account's read
    EXPECT_FALSE(state().incident.data.has_value());
    // These answers reach the new account's reads. May 2026 cannot be confused with the 2020 date
    // of the dropped status.
    answerRefresh(statusAt("2026-05-01T00:00:00Z"));
    EXPECT_EQ(state().status.data->serverTime->date().month(), 5);

    controller->setAccount(std::nullopt, std::nullopt);
    EXPECT_FALSE(state().status.data.has_value());
    (void)controller->refresh();
    // Without an account a refresh asks for nothing, so no read is left waiting.
    EXPECT_EQ(answers().open(QStringLiteral("status")), 0);
}

TEST_F(AgentControllerTest, ADetailIsShownOnlyForTheIncidentItAnswers)
{
    controller->setActive(true);
    answerRefresh();
    (void)controller->select(QStringLiteral("A"));
    (void)controller->select(QStringLiteral("B"));
    // A's answers arrive first, then B's read is answered with another incident.
    answers().resolve(QStringLiteral("incident"), incident(QStringLiteral("A")));
    answers().resolve(QStringLiteral("report"), reportOf(QStringLiteral("A")));
    settle();
    // The selection has moved on to B, so A's answers are dropped without being shown.
    EXPECT_FALSE(state().incident.data.has_value());
    answers().resolve(QStringLiteral("incident"), incident(QStringLiteral("C")));
    answers().resolve(QStringLiteral("report"), reportOf(QStringLiteral("B")));
    settle();
    EXPECT_FALSE(state().incident.data.has_value());
    // An answer for another incident counts as a failed read, not as data. The report, which does
    // match B, is kept: the two detail sections are judged one by one.
    EXPECT_EQ(state().incident.failure, AgentTexts::readFailure);
    EXPECT_EQ(state().report.data->incident.id, QStringLiteral("B"));
}

TEST_F(AgentControllerTest, MorePagesMergeWithoutRepeatsUpToTwoHundred)
{
    controller->setActive(true);
    answers().resolve(QStringLiteral("status"), statusAt("2026-03-01T08:00:00Z"));
    answers().resolve(QStringLiteral("incidents"), page(0, 180, true));
    answers().resolve(QStringLiteral("maintenance"), QList<AgentMaintenance>{});
    answers().resolve(QStringLiteral("policy"), policy());
    settle();
    (void)controller->moreIncidents();
    EXPECT_EQ(answers().last(QStringLiteral("incidents")), QStringList{QStringLiteral("next")});
    // Holds i170 to i219. The first ten are known already, and the other forty would make 220
    // items, so the list is cut at 200 and ends with i199.
    answers().resolve(QStringLiteral("incidents"), page(170, 50, true)); // 10 already held
    settle();
    const auto &items = state().incidents.data->items;
    ASSERT_EQ(items.size(), 200);
    // The seam between the pages: i179 is followed directly by i180, with no repeat of i170 to
    // i179.
    EXPECT_EQ(items[179].id, QStringLiteral("i179"));
    EXPECT_EQ(items[180].id, QStringLiteral("i180"));
    (void)controller->moreIncidents();
    // The last page still had a cursor, so it is the full list that stops the request.
    EXPECT_EQ(answers().open(QStringLiteral("incidents")), 0);
    // A poll falls back to the first page.
    scheduler->advance(std::chrono::seconds(15));
    answerRefresh();
    EXPECT_EQ(state().incidents.data->items.size(), 2);
}

// Takes one write at a time through its possible endings. The space in the id shows that it is
// percent-encoded in the path, and the reason is sent with its surrounding spaces. The incident
// stays selected, so each confirming refresh includes the detail reads.
TEST_F(AgentControllerTest, WritesEndInOneOutcomeAndAreConfirmedByAFreshRead)
{
    controller->setActive(true);
    answerRefresh();
    selectAndLoad(QStringLiteral("inc 1"));
    const struct {
        std::optional<int> status; // none: the answer never comes
        QString message;
    } cases[] = {
        {200, AgentTexts::writeDone},
        {409, AgentTexts::writeRefused},
        {408, AgentTexts::writeUnconfirmed},
        {503, AgentTexts::writeUnconfirmed},
        {std::nullopt, AgentTexts::writeUnconfirmed},
    };
    for (const auto &c : cases) {
        const qsizetype sent = repository->writes.size();
        (void)controller->acknowledge(QStringLiteral("  核对完毕 "));
        (void)controller->acknowledge(QStringLiteral("again")); // ignored while writing
        // Two calls were made but one write was added, because the second came while the first was
        // still running.
        ASSERT_EQ(repository->writes.size(), sent + 1);
        EXPECT_EQ(repository->writes.last().path, QStringLiteral("incidents/inc%201/ack"));
        EXPECT_EQ(repository->writes.last().body, QStringLiteral(R"({"reason":"  核对完毕 "})"));
        // With no answer at all, moving the clock by the request limit is what ends the write. It
        // ends as unconfirmed, like 408 and 503, whereas 409 is a plain refusal.
        if (!c.status)
            scheduler->advance(AgentController::requestLimit);
        else if (*c.status == 200)
            answers().resolve(QStringLiteral("write"), true);
        else
            answers().fail<bool>(QStringLiteral("write"), httpFailure(*c.status));
        settle();
        EXPECT_EQ(state().writeMessage, c.message);
        EXPECT_TRUE(state().writing); // until the confirming refresh is done
        // A poll that began during the write is awaited, then a refresh of its own follows.
        for (int round = 0; round < 3 && state().writing; ++round) {
            // Exactly one status read may be open: refreshes follow one another and do not
            // overlap. The three rounds are an upper bound, so a write that never finishes fails
            // the check after the loop instead of hanging the test.
            ASSERT_EQ(answers().open(QStringLiteral("status")), 1);
            answerRefresh();
            answers().resolve(QStringLiteral("incident"), incident(QStringLiteral("inc 1")));
            answers().resolve(QStringLiteral("report"), reportOf(QStringLiteral("inc 1")));
            settle();
        }
        EXPECT_FALSE(state().writing);
        if (!c.status)
            answers().resolve(QStringLiteral("write"), true); // the late answer changes nothing
    }
    // Five cases, five writes: neither an unconfirmed outcome nor the confirming refresh sends one
    // again.
    EXPECT_EQ(repository->writes.size(), 5); // never re-sent
}

// A blank reason, 0 or 25 hours, a mode that is not ready and a negative limit are each turned
// down before a request is made, and no message is left behind. The 24 hours that follow are
// accepted, which places the upper bound between 24 and 25.
TEST_F(AgentControllerTest, GuardsRefuseWritesSilently)
{
    controller->setActive(true);
    answerRefresh(statusAt("2026-03-01T08:00:00Z"));
    selectAndLoad(QStringLiteral("i1"));
    (void)controller->acknowledge(QStringLiteral("   "));
    (void)controller->silence(0, QStringLiteral("r"));
    (void)controller->silence(25, QStringLiteral("r"));
    (void)controller->savePolicy(QStringLiteral("automatic"), QStringLiteral("r"), 10); // not ready
    (void)controller->savePolicy(QStringLiteral("observe"), QStringLiteral("r"), -1);
    EXPECT_TRUE(repository->writes.isEmpty());
    EXPECT_FALSE(state().writeMessage.has_value());

    (void)controller->silence(24, QStringLiteral("r"));
    ASSERT_EQ(repository->writes.size(), 1);
    const Json body = parseJsonText(repository->writes.last().body.toStdString());
    const QDateTime until = QDateTime::fromString(QString::fromStdString(body["until"].get<std::string>()), Qt::ISODateWithMs);
    // The end is 86400 seconds after the scheduler's wall time. The virtual clock does not move
    // between the call and this check, so the comparison can be exact.
    EXPECT_EQ(until, scheduler->wallNow().addSecs(24 * 3600));
    // The comparison above looks at the instant and would accept any offset; this one requires the
    // text to be in UTC.
    EXPECT_TRUE(body["until"].get<std::string>().ends_with("Z"));
}

TEST_F(AgentControllerTest, PolicyAndRenewalsFollowTheServersClock)
{
    controller->setActive(true);
    answerRefresh(statusAt("2026-03-01T08:00:00Z"));
    (void)controller->savePolicy(QStringLiteral("observe"), QStringLiteral("r"), 100);
    ASSERT_EQ(repository->writes.size(), 1);
    EXPECT_TRUE(repository->writes.last().put);
    // Compared as text, so the order of the keys and the form 100.0 are checked as well. The 24
    // observation hours are given neither by the call nor by the policy the test answered with.
    EXPECT_EQ(repository->writes.last().body,
              QStringLiteral(R"({"mode":"observe","observationHours":24,"monthlyLimitCny":100.0,"reason":"r"})"));

    const auto window = [](const char *expires, const char *max) {
        return AgentMaintenance::read(parseJsonText(std::string(R"({"id":"w","releaseId":"r","state":"active","services":[],
            "expiresAt":")") + expires + R"(","maxExpiresAt":")" + max + R"("})"));
    };
    // The server's clock stands at 08:00. This window can be extended by 20 minutes, from 09:00 to
    // 09:20, which is too little; the next one has 30 minutes left and may be renewed. The last
    // has 90 minutes of room but expires at 08:00, so it is already over.
    EXPECT_FALSE(controller->canRenew(window("2026-03-01T09:00:00Z", "2026-03-01T09:20:00Z")));
    EXPECT_TRUE(controller->canRenew(window("2026-03-01T09:00:00Z", "2026-03-01T09:30:00Z")));
    EXPECT_FALSE(controller->canRenew(window("2026-03-01T08:00:00Z", "2026-03-01T09:30:00Z")));
}

} // namespace
