// The console controller over a repository whose answers the test releases one by one: the nine
// sections load side by side with a failure each, a blocking refusal turns the whole console,
// pages append one at a time, the writes report through the action fields, and nothing that
// lands after a newer load, or after dispose, is applied.

#include "features/ops/domain/repositories/ops_repository.h"
#include "features/ops/controllers/ops_console_controller.h"
#include "pending_answers.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

namespace {

using vantrel::test::PendingAnswers;
using vantrel::test::text;

// Each repository call is recorded by name with its arguments and stays open until a test resolves
// or fails it, so the console state can be checked between any two answers. Most tests start from
// load() and settleLoad(), whose fixed lists and cursors are the starting point for paging and
// writes. Where two requests of one name are open, the older is answered first; the tests on
// overlapping loads depend on that. Validation that refuses a write is recognised by the absence
// of a recorded call.
class FakeOpsRepository final : public OpsRepository {
public:
    PendingAnswers answers;

    QCoro::Task<OpsOverview> getOverview() override { return answers.wait<OpsOverview>("overview"); }
    QCoro::Task<OpsScenePipelineOverview> getScenePipelineOverview() override
    {
        return answers.wait<OpsScenePipelineOverview>("pipeline");
    }
    QCoro::Task<OpsHealth> getHealth() override { return answers.wait<OpsHealth>("health"); }
    // A full load asks without a cursor and a next page with one, so the recorded argument tells
    // the two apart under the same name.
    QCoro::Task<OpsPage<OpsReport>> listReports(std::optional<QString> cursor) override
    {
        return answers.wait<OpsPage<OpsReport>>("reports", {text(cursor)});
    }
    QCoro::Task<OpsPage<OpsUser>> listUsers(std::optional<QString> cursor) override
    {
        return answers.wait<OpsPage<OpsUser>>("users", {text(cursor)});
    }
    QCoro::Task<OpsPage<OpsIsland>> listIslands(std::optional<QString> cursor) override
    {
        return answers.wait<OpsPage<OpsIsland>>("islands", {text(cursor)});
    }
    QCoro::Task<OpsPage<OpsOperationalEvent>> listMonitoringEvents(std::optional<QString> cursor) override
    {
        return answers.wait<OpsPage<OpsOperationalEvent>>("events", {text(cursor)});
    }
    QCoro::Task<OpsPage<OpsAuditLog>> listAuditLogs(std::optional<QString> cursor) override
    {
        return answers.wait<OpsPage<OpsAuditLog>>("audit", {text(cursor)});
    }
    QCoro::Task<QList<OpsSystemAdmin>> listSystemAdmins() override { return answers.wait<QList<OpsSystemAdmin>>("admins"); }
    // Banning and unbanning have separate names, so a test that answers "ban" also proves which of
    // the two was called.
    QCoro::Task<OpsUser> banUser(QString userId) override { return answers.wait<OpsUser>("ban", {userId}); }
    QCoro::Task<OpsUser> unbanUser(QString userId) override { return answers.wait<OpsUser>("unban", {userId}); }
    QCoro::Task<OpsReport> updateReportStatus(QString reportId, QString status) override
    {
        return answers.wait<OpsReport>("reportStatus", {reportId, status});
    }
    QCoro::Task<OpsVoiceBubbleModerationResult> archiveVoiceBubble(QString id, std::optional<QString> reason) override
    {
        return answers.wait<OpsVoiceBubbleModerationResult>("archive", {id, text(reason)});
    }
    QCoro::Task<OpsVoiceBubbleModerationResult> restoreVoiceBubble(QString id, std::optional<QString> reason) override
    {
        return answers.wait<OpsVoiceBubbleModerationResult>("restore", {id, text(reason)});
    }
    QCoro::Task<OpsSystemAdmin> createSystemAdmin(QString userId, QString role, QString reason) override
    {
        return answers.wait<OpsSystemAdmin>("createAdmin", {userId, role, reason});
    }
    // The reason comes last here but second in the controller's method of the same name. Role and
    // status are both optional strings, so swapping them would still compile; the recorded order
    // is what reveals it.
    QCoro::Task<OpsSystemAdmin> updateSystemAdmin(QString id, std::optional<QString> role, std::optional<QString> status,
                                                  QString reason) override
    {
        return answers.wait<OpsSystemAdmin>("updateAdmin", {id, text(role), text(status), reason});
    }
    QCoro::Task<OpsSystemAdmin> revokeSystemAdmin(QString id, QString reason) override
    {
        return answers.wait<OpsSystemAdmin>("revokeAdmin", {id, reason});
    }
};

// The code is repeated inside the message, so failures with different codes also differ in their
// text. No HTTP status is given.
ApiFailure failure(ApiFailureKind kind, const char *code = "FAILED")
{
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("失败：") + QString::fromLatin1(code));
}

// Filled by position, so a field added in the middle of OpsUser shifts the values here.
OpsUser user(const char *id, const char *status = "ACTIVE")
{
    return {QString::fromLatin1(id), QStringLiteral("岛民"), QString::fromLatin1(status), std::nullopt, std::nullopt};
}

// The status is the one value the tests change; the other fields stay the same, so a replaced
// report differs from the listed one in that field alone.
OpsReport report(const char *id, const char *status = "OPEN")
{
    return {QString::fromLatin1(id), QStringLiteral("汀澜屿"), QStringLiteral("远岸来客"), QStringLiteral("SPAM"),
            QString::fromLatin1(status), QStringLiteral("FEEDBACK"), std::nullopt, QStringLiteral("广告")};
}

// The record id and the user id are different things: updates and revocations name the record,
// such as "sa1", while the messages shown afterwards name the user, such as "u1". The status
// starts as ACTIVE, so a test that needs another one sets it on the result.
OpsSystemAdmin admin(const char *id, const char *userId, const char *role = "OPERATOR")
{
    return {QString::fromLatin1(id), QString::fromLatin1(userId), QStringLiteral("管理员"), std::nullopt,
            QString::fromLatin1(role), QStringLiteral("ACTIVE"), std::nullopt};
}

// The action doubles as the entry's label, and the time is a fixed instant, so entries do not
// depend on the clock.
OpsAuditLog entry(const char *action)
{
    return {QString::fromLatin1(action), QStringLiteral("USER"), std::nullopt, QDateTime::fromSecsSinceEpoch(0)};
}

// The repository is declared before the controller and therefore outlives it; `answers` refers
// into the repository and stays valid even after a test destroys the controller.
class OpsConsoleControllerTest : public ::testing::Test {
protected:
    // Gives up whatever a test left open, such as the next page that is still running when a
    // refusal turns the console.
    void TearDown() override { answers.abandon(); }
    std::shared_ptr<FakeOpsRepository> repository = std::make_shared<FakeOpsRepository>();
    std::unique_ptr<OpsConsoleController> controller = std::make_unique<OpsConsoleController>(repository);
    PendingAnswers &answers = repository->answers;

    const OpsConsoleState &state() const { return controller->state(); }

    // Answers every section of the open full load: the blocking ones and the rest with their own
    // values; `except` are left open.
    void settleLoad(const QStringList &except = {})
    {
        const auto unless = [&](const char *name, auto answer) {
            // The open count is checked because resolving a name with no waiting request would
            // have nothing to answer.
            if (!except.contains(QString::fromLatin1(name)) && answers.open(QString::fromLatin1(name)) > 0)
                answer();
        };
        unless("overview", [&] { answers.resolve("overview", OpsOverview{}); });
        unless("pipeline", [&] { answers.resolve("pipeline", OpsScenePipelineOverview{}); });
        unless("health", [&] { answers.resolve("health", OpsHealth{}); });
        // Reports and audit logs end with a cursor and users without one, which gives later tests
        // both a list that can grow and one that cannot.
        unless("reports", [&] { answers.resolve("reports", OpsPage<OpsReport>{{report("r1")}, QStringLiteral("c1")}); });
        unless("users", [&] { answers.resolve("users", OpsPage<OpsUser>{{user("u1"), user("u2")}, std::nullopt}); });
        // The administrator's user is u1, leaving u2 free to be granted a role as a new entry.
        unless("admins", [&] { answers.resolve("admins", QList<OpsSystemAdmin>{admin("sa1", "u1")}); });
        unless("islands", [&] { answers.resolve("islands", OpsPage<OpsIsland>{}); });
        unless("events", [&] { answers.resolve("events", OpsPage<OpsOperationalEvent>{}); });
        unless("audit", [&] { answers.resolve("audit", OpsPage<OpsAuditLog>{{entry("A1")}, QStringLiteral("a2")}); });
    }
};

// Three sections fail in three ways while six remain open, so the status has to stay at loading
// until the last answer. A refusal of the administrator list stays in its own section, since that
// list may be closed to an operator who can use the rest.
TEST_F(OpsConsoleControllerTest, TheNineSectionsLoadTogetherAndEachKeepsItsOwnFailure)
{
    auto load = controller->load();
    EXPECT_EQ(state().status, OpsConsoleStatus::loading);
    EXPECT_EQ(answers.calls.size(), 9) << "all nine requests go out before any answer";
    const ApiFailure offline = failure(ApiFailureKind::offline, "OFFLINE");
    answers.fail<OpsOverview>("overview", offline);
    answers.fail<OpsHealth>("health", failure(ApiFailureKind::server, "SERVER"));
    answers.fail<QList<OpsSystemAdmin>>("admins", failure(ApiFailureKind::forbidden, "NOT_SUPER"));
    EXPECT_EQ(state().status, OpsConsoleStatus::loading);
    // Answers the remaining six; the three that failed have nothing open any more and are skipped.
    settleLoad();
    EXPECT_EQ(state().status, OpsConsoleStatus::ready) << "offline, server and a refused non-blocking list do not block";
    EXPECT_EQ(state().failure, std::nullopt);
    EXPECT_EQ(state().overviewFailure->code(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(state().healthFailure->code(), QStringLiteral("SERVER"));
    EXPECT_EQ(state().systemAdminsFailure->code(), QStringLiteral("NOT_SUPER"));
    // A failed first load has no earlier data to keep, so the list is empty beside its failure.
    EXPECT_TRUE(state().systemAdmins.isEmpty());
    EXPECT_EQ(state().users.size(), 2);
    EXPECT_EQ(state().reportsNextCursor, QStringLiteral("c1"));
    EXPECT_EQ(state().usersNextCursor, std::nullopt);
}

// All cases run on one controller, so each also shows that a new load clears what the previous one
// left: the third ends ready with no failure right after an error. The order of the cases matters,
// because the check after the loop reads the section failure of the last one.
TEST_F(OpsConsoleControllerTest, ABlockingRefusalTurnsTheConsoleByTheFirstToArrive)
{
    struct Case {
        const char *name;
        std::function<void(PendingAnswers &)> fail;
        OpsConsoleStatus status;
        // Null means the console itself is expected to have no failure.
        const char *code;
    };
    const Case cases[] = {
        {"overview forbidden",
         [](PendingAnswers &a) { a.fail<OpsOverview>("overview", failure(ApiFailureKind::forbidden, "OPS_FORBIDDEN")); },
         OpsConsoleStatus::forbidden, "OPS_FORBIDDEN"},
        {"users unauthenticated before reports forbidden",
         [](PendingAnswers &a) {
             // Users fail before reports although reports come first in the load, so the result
             // can be explained by arrival order and not by section order. The later refusal must
             // not turn error into forbidden.
             a.fail<OpsPage<OpsUser>>("users", failure(ApiFailureKind::unauthenticated, "NO_STORED_SESSION"));
             a.fail<OpsPage<OpsReport>>("reports", failure(ApiFailureKind::forbidden, "OPS_FORBIDDEN"));
         },
         OpsConsoleStatus::error, "NO_STORED_SESSION"},
        {"a changed principal is an ordinary section failure",
         [](PendingAnswers &a) { a.fail<OpsHealth>("health", failure(ApiFailureKind::unknown, "AUTH_CONTEXT_CHANGED")); },
         OpsConsoleStatus::ready, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto load = controller->load();
        c.fail(answers);
        // The other sections still have to be answered after a refusal. It shows that their
        // success does not turn the status back to ready, and it leaves no old request that would
        // take the next case's answers.
        settleLoad();
        EXPECT_EQ(state().status, c.status);
        if (c.code) {
            ASSERT_TRUE(state().failure.has_value());
            EXPECT_EQ(state().failure->code(), QString::fromLatin1(c.code));
        } else {
            EXPECT_EQ(state().failure, std::nullopt);
        }
    }
    EXPECT_EQ(state().healthFailure->code(), QStringLiteral("AUTH_CONTEXT_CHANGED"));
}

// The second load must not clear the lists when it starts, or the screen would go blank on every
// refresh. A section that fails then shows its old data and its failure together.
TEST_F(OpsConsoleControllerTest, ARefreshKeepsShownDataUntilEachSectionAnswers)
{
    auto first = controller->load();
    settleLoad();
    auto second = controller->load();
    EXPECT_EQ(state().status, OpsConsoleStatus::loading);
    EXPECT_EQ(state().users.size(), 2) << "the previous data stays while the load runs";
    answers.fail<OpsPage<OpsUser>>("users", failure(ApiFailureKind::server));
    EXPECT_EQ(state().users.size(), 2) << "a failed section keeps its old data";
    EXPECT_TRUE(state().usersFailure.has_value());
    // Settles the other eight sections. A server failure does not block, so the console becomes
    // ready even though the users are from the earlier load.
    settleLoad();
    EXPECT_EQ(state().status, OpsConsoleStatus::ready);
}

// The audit list starts with one entry and cursor "a2". The first attempt fails and leaves both as
// they were, the retry adds two entries to make three, and the missing cursor then ends the
// paging.
TEST_F(OpsConsoleControllerTest, NextPagesAppendOneAtATimeAndRetryTheirCursor)
{
    auto load = controller->load();
    settleLoad();
    auto more = controller->loadMoreAuditLogs();
    // Not queued for later: the final count of three is the full load, the failed page and its
    // retry, with nothing from this call.
    auto again = controller->loadMoreAuditLogs();
    EXPECT_EQ(answers.count("audit"), 2) << "one full load and one next page: the second call waits for the first";
    EXPECT_EQ(answers.last("audit"), QStringList{QStringLiteral("a2")});
    EXPECT_TRUE(state().isLoadingMoreAuditLogs);
    // A server failure belongs to the list, so unlike a refusal it leaves the console ready.
    answers.fail<OpsPage<OpsAuditLog>>("audit", failure(ApiFailureKind::server));
    EXPECT_FALSE(state().isLoadingMoreAuditLogs);
    EXPECT_EQ(state().auditLogs.size(), 1);
    EXPECT_EQ(state().auditLogsNextCursor, QStringLiteral("a2")) << "the cursor stays for a retry";
    EXPECT_EQ(state().status, OpsConsoleStatus::ready);

    auto retry = controller->loadMoreAuditLogs();
    EXPECT_EQ(answers.last("audit"), QStringList{QStringLiteral("a2")});
    EXPECT_EQ(state().auditLogsFailure, std::nullopt) << "a new page clears the list's failure";
    answers.resolve("audit", OpsPage<OpsAuditLog>{{entry("A2"), entry("A3")}, std::nullopt});
    EXPECT_EQ(state().auditLogs.size(), 3);
    EXPECT_EQ(state().auditLogsNextCursor, std::nullopt);
    auto none = controller->loadMoreAuditLogs();
    EXPECT_EQ(answers.count("audit"), 3) << "no cursor, no request";
    // The users came without a cursor, so the count stays at the one request of the full load.
    auto users = controller->loadMoreUsers();
    EXPECT_EQ(answers.count("users"), 1);
}

// A refusal while paging means access to the console is gone, so it is handled like one in a full
// load and not kept as a list failure. Two pages are running to show that the flag of the one
// still unanswered falls as well.
TEST_F(OpsConsoleControllerTest, ARefusedNextPageTurnsTheWholeConsole)
{
    auto load = controller->load();
    settleLoad();
    auto reports = controller->loadMoreReports();
    auto audit = controller->loadMoreAuditLogs();
    answers.fail<OpsPage<OpsReport>>("reports", failure(ApiFailureKind::forbidden, "OPS_FORBIDDEN"));
    EXPECT_EQ(state().status, OpsConsoleStatus::forbidden);
    EXPECT_EQ(state().failure->code(), QStringLiteral("OPS_FORBIDDEN"));
    EXPECT_EQ(state().reportsFailure, std::nullopt) << "the failure is the console's, not the list's";
    EXPECT_FALSE(state().isLoadingMoreReports);
    EXPECT_FALSE(state().isLoadingMoreAuditLogs) << "every loading-more flag stops";
    EXPECT_FALSE(state().isActionRunning);
}

// The old page was asked for with "c1" of the first list. If it were applied, r2 and cursor "c2"
// would be mixed into the list of the second load, and the next page would continue from the wrong
// place.
TEST_F(OpsConsoleControllerTest, APageReadBeforeTheLatestFullLoadIsDropped)
{
    auto first = controller->load();
    settleLoad();
    auto more = controller->loadMoreReports();
    auto second = controller->load();
    // Two "reports" requests are open, the page and the new load's; this reaches the page because
    // it was sent first.
    answers.resolve("reports", OpsPage<OpsReport>{{report("r2")}, QStringLiteral("c2")}); // the old next page
    EXPECT_FALSE(state().isLoadingMoreReports);
    EXPECT_EQ(state().reports.size(), 1) << "not appended to the list the new load is bringing";
    settleLoad();
    // Still one report with cursor "c1": neither r2 nor "c2" left a trace.
    ASSERT_EQ(state().reports.size(), 1);
    EXPECT_EQ(state().reports.first().id, QStringLiteral("r1"));
    EXPECT_EQ(state().reportsNextCursor, QStringLiteral("c1"));
}

// Without a check of which load is the latest, the end of the first would report ready while nine
// requests of the second were still open.
TEST_F(OpsConsoleControllerTest, AnOverlappedFullLoadDoesNotSettleTheNewerOne)
{
    auto first = controller->load();
    auto second = controller->load();
    // The first load's answers arrive first, one by one, then the second's.
    settleLoad();
    EXPECT_EQ(state().status, OpsConsoleStatus::loading) << "the first load's end is not the console's";
    settleLoad();
    EXPECT_EQ(state().status, OpsConsoleStatus::ready);
}

// A write changes the lists only once its answer has arrived, and then by finding the entry with
// the same id. The running flag covers the time between, and the outcome is left as either a
// message or a failure, both cleared by the next write.
TEST_F(OpsConsoleControllerTest, WritesReportTheirOutcomeAndMergeTheirResult)
{
    auto load = controller->load();
    settleLoad();

    auto ban = controller->banUser(QStringLiteral("u2"));
    EXPECT_TRUE(state().isActionRunning);
    answers.resolve("ban", user("u2", "BANNED"));
    EXPECT_FALSE(state().isActionRunning);
    EXPECT_EQ(state().users.at(1).status, QStringLiteral("BANNED")) << "replaced in place";
    EXPECT_EQ(state().actionMessage, QStringLiteral("User u2 banned"));

    // The user u9 is not in the loaded pages. The ban still succeeded, so the message is shown,
    // but adding the user would put a stray entry into a paged list.
    auto gone = controller->banUser(QStringLiteral("u9"));
    answers.resolve("ban", user("u9", "BANNED"));
    EXPECT_EQ(state().users.size(), 2) << "a user no longer listed is not added";
    EXPECT_EQ(state().actionMessage, QStringLiteral("User u9 banned"));

    auto refused = controller->updateReportStatus(QStringLiteral("r1"), QStringLiteral("RESOLVED"));
    EXPECT_EQ(state().actionMessage, std::nullopt) << "a new action forgets the last outcome";
    // The same kind of failure turns the console when it comes from a page, but a refused action
    // may just mean a read-only role, so the lists stay usable.
    answers.fail<OpsReport>("reportStatus", failure(ApiFailureKind::forbidden, "OPS_READ_ONLY"));
    EXPECT_EQ(state().actionFailure->code(), QStringLiteral("OPS_READ_ONLY"));
    EXPECT_EQ(state().status, OpsConsoleStatus::ready) << "actions never change the status";
    // The report is still OPEN because nothing is changed in advance of the answer.
    EXPECT_EQ(state().reports.first().status, QStringLiteral("OPEN"));

    auto resolved = controller->updateReportStatus(QStringLiteral("r1"), QStringLiteral("RESOLVED"));
    EXPECT_EQ(state().actionFailure, std::nullopt);
    answers.resolve("reportStatus", report("r1", "RESOLVED"));
    EXPECT_EQ(state().reports.first().status, QStringLiteral("RESOLVED"));
    EXPECT_EQ(state().actionMessage, QStringLiteral("Report r1 -> RESOLVED"));

    auto archive = controller->archiveVoiceBubble(QStringLiteral("  vb_1 "), QStringLiteral("   "));
    EXPECT_EQ(answers.last("archive"), (QStringList{QStringLiteral("vb_1"), QStringLiteral("<none>")}))
        << "trimmed id, a blank reason sent as none";
    answers.resolve("archive", OpsVoiceBubbleModerationResult{QStringLiteral("vb_1")});
    EXPECT_EQ(state().actionMessage, QStringLiteral("Voice bubble vb_1 archived."));
}

// Input is checked before anything is sent, so a refused write fails at once and never raises the
// running flag. Accepted writes then merge their result by record id: an unknown one goes to the
// front, a known one is replaced where it stands.
TEST_F(OpsConsoleControllerTest, AdministratorWritesValidateThenUpsert)
{
    auto load = controller->load();
    settleLoad();

    struct Invalid {
        const char *name;
        std::function<QCoro::Task<void>()> write;
        const char *code;
        const char *message;
    };
    // The second case has neither target nor reason, which fixes the order of the checks: the
    // target is reported first. A reason made of a space and a tab counts as blank, so trimming
    // covers more than spaces.
    const Invalid invalid[] = {
        {"blank bubble id", [&] { return controller->restoreVoiceBubble(QStringLiteral("  "), QStringLiteral("原因")); },
         "VOICE_BUBBLE_ID_REQUIRED", "请输入 voiceBubbleId。"},
        {"no target and no reason, target first",
         [&] { return controller->createSystemAdmin(QString(), QStringLiteral("AUDITOR"), QString()); },
         "SYSTEM_ADMIN_TARGET_REQUIRED", "请输入用户或系统管理员记录 ID。"},
        {"blank reason", [&] { return controller->revokeSystemAdmin(QStringLiteral("sa1"), QStringLiteral(" \t")); },
         "SYSTEM_ADMIN_REASON_REQUIRED", "请输入操作原因。"},
    };
    for (const Invalid &c : invalid) {
        SCOPED_TRACE(c.name);
        auto write = c.write();
        EXPECT_EQ(state().actionFailure->code(), QString::fromLatin1(c.code));
        // The messages are not ASCII and need fromUtf8; fromLatin1 serves for the codes but would
        // garble these.
        EXPECT_EQ(state().actionFailure->message(), QString::fromUtf8(c.message));
        // No status, since the failure was made locally and no HTTP answer exists.
        EXPECT_EQ(state().actionFailure->status(), std::nullopt);
        EXPECT_FALSE(state().isActionRunning);
    }
    // The nine are the requests of the full load, so the three refused writes added none.
    EXPECT_EQ(answers.calls.size(), 9) << "nothing sent";

    // Target and reason are trimmed before sending, so the surrounding spaces do not reach the
    // repository.
    auto grant = controller->createSystemAdmin(QStringLiteral("  u2 "), QStringLiteral("AUDITOR"), QStringLiteral(" 值班 "));
    EXPECT_EQ(answers.last("createAdmin"),
              (QStringList{QStringLiteral("u2"), QStringLiteral("AUDITOR"), QStringLiteral("值班")}));
    answers.resolve("createAdmin", admin("sa2", "u2", "AUDITOR"));
    ASSERT_EQ(state().systemAdmins.size(), 2);
    EXPECT_EQ(state().systemAdmins.first().id, QStringLiteral("sa2")) << "a new administrator comes first";
    EXPECT_EQ(state().actionMessage, QStringLiteral("System admin u2 granted."));

    // A role of none is passed on as absent and not filled in from the listed record, so this
    // request names the status alone.
    auto change = controller->updateSystemAdmin(QStringLiteral("sa1"), QStringLiteral("升级"), std::nullopt,
                                                QStringLiteral("SUSPENDED"));
    EXPECT_EQ(answers.last("updateAdmin"), (QStringList{QStringLiteral("sa1"), QStringLiteral("<none>"),
                                                        QStringLiteral("SUSPENDED"), QStringLiteral("升级")}));
    // Built from the listed record with the status changed, as admin() itself gives ACTIVE.
    OpsSystemAdmin suspended = admin("sa1", "u1");
    suspended.status = QStringLiteral("SUSPENDED");
    answers.resolve("updateAdmin", suspended);
    ASSERT_EQ(state().systemAdmins.size(), 2);
    // The record sa1 was first after the load and moved to index 1 when sa2 was put before it; the
    // update must leave it there.
    EXPECT_EQ(state().systemAdmins.at(1).status, QStringLiteral("SUSPENDED")) << "an existing one is replaced in place";
    EXPECT_EQ(state().actionMessage, QStringLiteral("System admin u1 updated."));
}

// The load is still running when the controller is disposed, and all nine answers arrive
// afterwards. The state has to stay exactly as it was at that moment, still loading and without
// users, and no listener may be called.
TEST_F(OpsConsoleControllerTest, NothingLandsAfterDispose)
{
    auto load = controller->load();
    // Created after load() so that the signals of its start are not counted.
    QSignalSpy changed(controller.get(), &OpsConsoleController::changed);
    controller->dispose();
    settleLoad();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(state().status, OpsConsoleStatus::loading);
    EXPECT_TRUE(state().users.isEmpty());
    // The repository is still held by the fixture, so TearDown can use `answers` after this;
    // state() cannot be called any more, because it goes through the controller.
    controller.reset(); // answers still open may arrive after the controller is gone
}

} // namespace
