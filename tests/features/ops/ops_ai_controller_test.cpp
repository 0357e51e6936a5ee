// The AI usage controller over a repository whose answers the test releases: reads superseded by
// newer work are dropped, the time window is anchored when chosen, and a quota write whose
// outcome is unknown stays pending under its operation id until the operator re-sends it
// unchanged or it is confirmed from the change history.

#include "features/ops/domain/repositories/ops_ai_repository.h"
#include "features/ops/controllers/ops_ai_controller.h"
#include "pending_answers.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

namespace {

using vantrel::test::PendingAnswers;
using vantrel::test::text;

// Every repository call is recorded under a short name with its arguments as text and returns a
// task that stays open. A test starts controller work, inspects the state while it hangs, then
// resolves or fails the answer by name. When several answers of one name are open, the oldest goes
// first, which is how an overtaken read lands before its successor. Answers must follow the
// controller's own order: a user's calls are requested once the detail has arrived. The fixture
// supplies the clock and the operation ids, so time bounds and ids can be compared as exact
// values.
class FakeOpsAiRepository final : public OpsAiRepository {
public:
    PendingAnswers answers;

    QCoro::Task<OpsAiOverview> overview(Text from, Text to) override
    {
        return answers.wait<OpsAiOverview>("overview", {text(from), text(to)});
    }
    QCoro::Task<OpsAiPage<OpsAiUser>> users(Text from, QString query, Text to, Text cursor) override
    {
        return answers.wait<OpsAiPage<OpsAiUser>>("users", {text(from), query, text(to), text(cursor)});
    }
    QCoro::Task<OpsAiUserDetail> user(QString userId, Text islandId, Text from, Text to) override
    {
        return answers.wait<OpsAiUserDetail>("user", {userId, text(islandId), text(from), text(to)});
    }
    QCoro::Task<OpsAiPage<OpsAiCall>> calls(QString userId, Text from, Text islandId, Text mode, Text outcome, Text to,
                                            Text cursor) override
    {
        return answers.wait<OpsAiPage<OpsAiCall>>(
            "calls", {userId, text(from), text(islandId), text(mode), text(outcome), text(to), text(cursor)});
    }
    // Grants and quota changes share the name "write", so one count covers both and a test can
    // show that neither starts while the other is pending.
    QCoro::Task<OpsAiWriteReceipt> grant(QString userId, qint64 amount, qint64 expectedRevision, Text islandId,
                                         QString kind, QString operationId, QString reason) override
    {
        // The operation id sits at index 5 here but at index 3 in setQuota, so an assertion by
        // index has to know which write was sent.
        return answers.wait<OpsAiWriteReceipt>("write", {userId, QString::number(amount), QString::number(expectedRevision),
                                                         text(islandId), kind, operationId, reason});
    }
    QCoro::Task<OpsAiWriteReceipt> setQuota(QString userId, qint64 expectedRevision, OpsAiQuotaLimits limits,
                                            QString operationId, QString reason) override
    {
        // Of the three limits the monthly one is recorded, with -1 for none; an assertion on the
        // others needs them added to this list.
        return answers.wait<OpsAiWriteReceipt>(
            "write", {userId, QString::number(expectedRevision), QString::number(limits.wholeMonthlyLimit.value_or(-1)),
                      operationId, reason});
    }
};

// The revision placed in the policy is what the controller sends back as expectedRevision, so
// giving each answer its own number shows which detail the controller is holding.
OpsAiUserDetail detailOf(const char *userId, qint64 revision, QList<OpsAiChange> changes = {})
{
    OpsAiUserDetail detail;
    detail.user.userId = QString::fromLatin1(userId);
    detail.user.displayName = QStringLiteral("岛民");
    detail.user.policy.revision = revision;
    detail.changes = std::move(changes);
    return detail;
}

// The operation id and the result are the two values a pending write is matched against, so
// nothing else is filled in.
OpsAiChange change(const QString &operationId, const char *result)
{
    OpsAiChange change;
    change.operationId = operationId;
    change.result = QString::fromLatin1(result);
    return change;
}

// The status is separate from the kind because the controller weighs both: a validation failure
// with 400 ends a write, while the same kind with 408 leaves it pending. Without a status the
// failure stands for one that carried no HTTP answer.
ApiFailure failure(ApiFailureKind kind, const char *code, std::optional<int> status = std::nullopt)
{
    return ApiFailure(kind, QString::fromLatin1(code), QStringLiteral("失败"), {.status = status});
}

// Declaration order matters. The repository is built before the controller that receives it, and
// destruction runs in reverse, so the controller goes first. The lambdas capture the fixture and
// read `now` and `issued` at each call, which lets a test move the clock after construction.
class OpsAiControllerTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the controller and repository still exist while
    // answers left open by the test are given up.
    void TearDown() override { answers.abandon(); }
    // A fixed UTC time keeps the expected bounds independent of the machine's clock and time zone.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());
    int issued = 0;
    std::shared_ptr<FakeOpsAiRepository> repository = std::make_shared<FakeOpsAiRepository>();
    // The counter is raised before use, so the first operation id is "op-1"; a later id shows that
    // a new operation was created.
    std::unique_ptr<OpsAiController> controller = std::make_unique<OpsAiController>(
        repository, [this] { return now; }, [this] { return QStringLiteral("op-%1").arg(++issued); });
    // Refers into the repository, which the fixture's shared pointer keeps alive, so it stays
    // usable even when the controller has been disposed.
    PendingAnswers &answers = repository->answers;

    const OpsAiState &state() const { return controller->state(); }

    // Loads, then selects `userId` and answers its detail and calls.
    void selectLoaded(const char *userId, qint64 revision = 3)
    {
        auto load = controller->load();
        answers.resolve("overview", OpsAiOverview{});
        answers.resolve("users", OpsAiPage<OpsAiUser>{});
        auto select = controller->selectUser(QString::fromLatin1(userId));
        answers.resolve("user", detailOf(userId, revision));
        answers.resolve("calls", OpsAiPage<OpsAiCall>{});
    }
};

TEST_F(OpsAiControllerTest, TheWindowIsAnchoredWhenChosenAndNotReloadedTwice)
{
    auto load = controller->load();
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});

    // Seven days back from 2026-03-01 12:00 is 2026-02-22 12:00, as February 2026 has 28 days.
    auto week = controller->setWindow(7);
    EXPECT_EQ(answers.last("overview"),
              (QStringList{QStringLiteral("2026-02-22T12:00:00.000Z"), QStringLiteral("2026-03-01T12:00:00.000Z")}));
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});
    // The count of 2 is the first load plus the change to seven days; choosing seven again adds
    // none.
    auto same = controller->setWindow(7);
    EXPECT_EQ(answers.count("overview"), 2) << "the same window reloads nothing";

    // If the bounds were taken from the clock at each load, the lower one would now read 13:00
    // instead of 12:00.
    now = now.addSecs(3600);
    auto refresh = controller->load();
    EXPECT_EQ(answers.last("overview").first(), QStringLiteral("2026-02-22T12:00:00.000Z"))
        << "a refresh an hour later keeps the bounds";
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});
    // No window means no bounds at all, so both arguments are absent rather than a very wide
    // range.
    auto all = controller->setWindow(std::nullopt);
    EXPECT_EQ(answers.last("overview"), (QStringList{QStringLiteral("<none>"), QStringLiteral("<none>")}));
}

TEST_F(OpsAiControllerTest, AReadOvertakenByNewerWorkIsDropped)
{
    auto load = controller->load();
    answers.resolve("overview", OpsAiOverview{});
    // The cursor "c1" is what lets loadMoreUsers send a request at all.
    answers.resolve("users", OpsAiPage<OpsAiUser>{{OpsAiUser{.userId = QStringLiteral("u1")}}, QStringLiteral("c1")});
    auto more = controller->loadMoreUsers();
    EXPECT_TRUE(state().isLoadingMoreUsers);
    auto search = controller->search(QStringLiteral("  岚 "));
    EXPECT_EQ(state().query, QStringLiteral("岚"));
    // Two "users" answers are open now, and this one reaches the older request, the next page of
    // the unfiltered list. The list is already empty because starting a search removed u1, so an
    // appended u2 would show.
    answers.resolve("users", OpsAiPage<OpsAiUser>{{OpsAiUser{.userId = QStringLiteral("u2")}}, std::nullopt});
    EXPECT_TRUE(state().users.isEmpty()) << "the old search's next page is not appended";
    EXPECT_FALSE(state().isLoadingMoreUsers) << "yet its flag is cleared";
    answers.resolve("users", OpsAiPage<OpsAiUser>{{OpsAiUser{.userId = QStringLiteral("u3")}}, std::nullopt});
    ASSERT_EQ(state().users.size(), 1);
    EXPECT_EQ(state().users.first().userId, QStringLiteral("u3"));
    EXPECT_FALSE(state().isLoading);

    // A load overtaken by a selection does not leave the loading flag behind.
    auto reload = controller->load();
    // The selection starts while both answers of the reload are outstanding; the flag must still
    // fall when they land, or the view would stay busy for good.
    auto select = controller->selectUser(QStringLiteral("u3"));
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});
    EXPECT_FALSE(state().isLoading);

    // The selection of u3 is waiting for its detail, so neither it nor this call may have asked
    // for calls yet.
    auto none = controller->loadMoreCalls();
    EXPECT_EQ(answers.count("calls"), 0) << "no calls page while the detail has not answered";
}

// One grant is sent three times: it fails offline, then with 408, then succeeds. Each attempt must
// carry the same operation id and the same revision, because the earlier ones may have been
// applied without the answer getting through.
TEST_F(OpsAiControllerTest, AnUncertainWriteStaysPendingAndIsResentUnchanged)
{
    selectLoaded("u1");
    auto grant = controller->grant(50, QStringLiteral("isl_1"), QStringLiteral("LOCAL_DAILY"), QStringLiteral(" 活动补偿 "));
    // Kept whole so the retry can be compared argument by argument, including the trimmed reason
    // and revision 3 from the loaded detail.
    const QStringList sent = answers.last("write");
    EXPECT_EQ(sent, (QStringList{QStringLiteral("u1"), QStringLiteral("50"), QStringLiteral("3"), QStringLiteral("isl_1"),
                                 QStringLiteral("LOCAL_DAILY"), QStringLiteral("op-1"), QStringLiteral("活动补偿")}));
    EXPECT_TRUE(state().isWriting);
    answers.fail<OpsAiWriteReceipt>("write", failure(ApiFailureKind::offline, "OFFLINE"));
    ASSERT_TRUE(state().pendingWrite.has_value());
    EXPECT_FALSE(state().isWriting);
    EXPECT_EQ(state().writeFailure->code(), QStringLiteral("OFFLINE"));

    // A second write with its own id would leave two outcomes to track, so the call returns
    // without a request.
    auto other = controller->setQuota({}, QStringLiteral("另一个"));
    EXPECT_EQ(answers.count("write"), 1) << "no new write while one is pending";

    auto retry = controller->retryPendingWrite();
    EXPECT_EQ(answers.last("write"), sent) << "the same operation id and content";
    EXPECT_EQ(state().writeFailure, std::nullopt);
    // The kind alone would count as a definite refusal, as it does with 400; the status decides
    // here.
    answers.fail<OpsAiWriteReceipt>("write", failure(ApiFailureKind::validation, "REQUEST_TIMEOUT", 408));
    EXPECT_TRUE(state().pendingWrite.has_value()) << "408 is uncertain whatever the kind";

    auto again = controller->retryPendingWrite();
    answers.resolve("write", OpsAiWriteReceipt{});
    EXPECT_EQ(state().pendingWrite, std::nullopt);
    EXPECT_EQ(state().notice, QStringLiteral("额度操作已保存。"));
    EXPECT_TRUE(state().isWriting) << "until the reload after the save";
    // A successful save triggers a full reload followed by the selected user's detail and calls,
    // and the writing flag falls after the last of them. Revision 4 differs from the loaded 3, so
    // the final check proves the detail was really replaced.
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});
    answers.resolve("user", detailOf("u1", 4));
    answers.resolve("calls", OpsAiPage<OpsAiCall>{});
    EXPECT_FALSE(state().isWriting);
    EXPECT_EQ(state().detail->user.policy.revision, 4);
}

// Both failures end the write at once, unlike an uncertain one. The plain refusal needs no reread,
// since the revision held is still good; the conflict means that revision is out of date, so a
// further write would be refused until the detail is read again.
TEST_F(OpsAiControllerTest, ADefiniteRefusalDropsTheWriteAndAConflictRereadsTheDetail)
{
    selectLoaded("u1");
    auto refused = controller->setQuota({std::nullopt, 9, std::nullopt}, QStringLiteral("调整"));
    answers.fail<OpsAiWriteReceipt>("write", failure(ApiFailureKind::validation, "VALIDATION_ERROR", 400));
    EXPECT_EQ(state().pendingWrite, std::nullopt);
    EXPECT_EQ(state().writeFailure->code(), QStringLiteral("VALIDATION_ERROR"));

    auto stale = controller->setQuota({std::nullopt, 9, std::nullopt}, QStringLiteral("调整"));
    EXPECT_EQ(answers.last("write").at(3), QStringLiteral("op-2")) << "a new write, a new operation id";
    // The kind is unknown, so the conflict has to be recognised by its code or status.
    answers.fail<OpsAiWriteReceipt>("write", failure(ApiFailureKind::unknown, "AI_QUOTA_REVISION_CONFLICT", 409));
    EXPECT_EQ(state().pendingWrite, std::nullopt);
    EXPECT_EQ(state().writeFailure->code(), QStringLiteral("AI_QUOTA_REVISION_CONFLICT"));
    EXPECT_EQ(answers.open("user"), 1) << "the detail is read again for the new revision";
    // Revision 7 is not the 4 that would follow from adding one to 3, so the next write can carry
    // it only by taking it from this answer.
    answers.resolve("user", detailOf("u1", 7));
    answers.resolve("calls", OpsAiPage<OpsAiCall>{});
    EXPECT_FALSE(state().isWriting);

    auto next = controller->setQuota({}, QStringLiteral("再试"));
    EXPECT_EQ(answers.last("write").at(1), QStringLiteral("7")) << "the next write names the new revision";
}

TEST_F(OpsAiControllerTest, APendingWriteIsConfirmedOnlyByAnAppliedChangeOfItsId)
{
    selectLoaded("u1");
    auto grant = controller->grant(5, std::nullopt, QStringLiteral("WHOLE_MONTHLY"), QStringLiteral("补偿"));
    answers.fail<OpsAiWriteReceipt>("write", failure(ApiFailureKind::server, "SERVER_ERROR", 502));

    auto check = controller->refreshPendingWrite();
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});
    // The id matches and the revision has moved from 3 to 4, yet neither is proof: the result has
    // to be APPLIED.
    answers.resolve("user", detailOf("u1", 4, {change(QStringLiteral("op-1"), "UNKNOWN")}));
    answers.resolve("calls", OpsAiPage<OpsAiCall>{});
    EXPECT_TRUE(state().pendingWrite.has_value()) << "another result does not confirm it";

    auto confirm = controller->refreshPendingWrite();
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});
    answers.resolve("user", detailOf("u1", 4, {change(QStringLiteral("op-1"), "APPLIED")}));
    // The confirmation is taken as soon as the detail arrives, before the calls are answered, and
    // it also clears the failure left by the 502.
    EXPECT_EQ(state().pendingWrite, std::nullopt);
    EXPECT_EQ(state().writeFailure, std::nullopt);
    EXPECT_EQ(state().notice, QStringLiteral("已从额度操作记录确认保存。"));
    answers.resolve("calls", OpsAiPage<OpsAiCall>{});
}

TEST_F(OpsAiControllerTest, APendingWriteOfAnotherUserIsCheckedOnItsOwnDetail)
{
    selectLoaded("u1");
    auto grant = controller->grant(5, std::nullopt, QStringLiteral("WHOLE_MONTHLY"), QStringLiteral("补偿"));
    // An answer that cannot be read says nothing about whether the write was applied, so it counts
    // as uncertain like a lost connection.
    answers.fail<OpsAiWriteReceipt>("write", failure(ApiFailureKind::invalidResponse, "INVALID_API_DATA"));
    auto select = controller->selectUser(QStringLiteral("u2"));
    answers.resolve("user", detailOf("u2", 1));
    answers.resolve("calls", OpsAiPage<OpsAiCall>{});

    // The refresh first reloads what is shown, which is u2, and then reads u1 separately, because
    // the change history of u2 cannot confirm a write for u1.
    auto check = controller->refreshPendingWrite();
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});
    answers.resolve("user", detailOf("u2", 1));
    answers.resolve("calls", OpsAiPage<OpsAiCall>{});
    EXPECT_EQ(answers.last("user"), (QStringList{QStringLiteral("u1"), QStringLiteral("<none>"), QStringLiteral("<none>"),
                                                 QStringLiteral("<none>")}))
        << "the pending user's own detail, without island or window";
    // A failed check leaves the write pending and puts its own failure in place of
    // INVALID_API_DATA.
    answers.fail<OpsAiUserDetail>("user", failure(ApiFailureKind::offline, "OFFLINE"));
    EXPECT_TRUE(state().pendingWrite.has_value());
    EXPECT_EQ(state().writeFailure->code(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(state().detail->user.userId, QStringLiteral("u2")) << "the fetched detail is not shown";
}

TEST_F(OpsAiControllerTest, NothingNotifiesAfterDispose)
{
    selectLoaded("u1");
    auto grant = controller->grant(5, std::nullopt, QStringLiteral("WHOLE_MONTHLY"), QStringLiteral("补偿"));
    auto load = controller->load();
    // Attached after the grant and the load have started, so it counts signals from dispose()
    // onward, including any sent by dispose() itself.
    QSignalSpy changed(controller.get(), &OpsAiController::changed);
    controller->dispose();
    EXPECT_EQ(state().pendingWrite, std::nullopt);
    answers.resolve("write", OpsAiWriteReceipt{});
    answers.resolve("overview", OpsAiOverview{});
    answers.resolve("users", OpsAiPage<OpsAiUser>{});
    EXPECT_EQ(changed.count(), 0);
    // A reload begun by the landed write would have opened a second "overview"; the line above
    // answered the load's own, so one would still be open here.
    EXPECT_EQ(answers.open("overview"), 0) << "no reload after a write that lands after dispose";
}

} // namespace
