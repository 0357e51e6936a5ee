// AI finance and provider keys without the network: the finance reader over JSON text (money in
// its forms and bounds, required parts), the money and cost texts, the ranking filter and the
// trend geometry; the key catalogue reader, the write body and its operation id, the one-segment
// write path; the maintenance form's rules and body; and both controllers in virtual time
// (visibility, windows, refused reads, late results, writes that are never re-sent).

#include "base/async/virtual_scheduler.h"
#include "core/network/api_failure.h"
#include "features/ops/ai_finance/ai_finance_controller.h"
#include "features/ops/ai_finance/ai_finance_repository.h"
#include "features/ops/ai_finance/finance_models.h"
#include "features/ops/ops_agent/maintenance_form.h"
#include "features/ops/ops_keys/ops_keys_controller.h"
#include "features/ops/ops_keys/ops_keys_repository.h"
#include "format_failure.h"
#include "pending_answers.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

namespace {

using vantrel::test::formatFailureOf;
using vantrel::test::parseJsonText;
using vantrel::test::PendingAnswers;

// Exercises AI finance and key management from JSON text up to the controllers. The documents here
// are parsed, patched and read by the models; the controller tests feed the same documents through
// fake repositories whose answers stay pending until a test settles them. Virtual time moves only
// when a test advances it, so the order of request, answer and identity change is fixed. This
// document mixes money as text, number, null and absent members on purpose.
const std::string kFinance = R"({"schemaVersion": 1, "currency": "CNY", "serverTime": "2026-03-01T08:00:00.123456Z",
  "total": {"lower": "1.5", "upper": 2, "calls": 10, "pricedCalls": 9, "unknownCalls": 1},
  "userTotal": {"lower": null, "upper": 1e3, "calls": 5, "pricedCalls": 5, "unknownCalls": 0},
  "system": {"calls": 5, "pricedCalls": 4, "unknownCalls": 1},
  "balances": [{"label": "主账户", "status": "ok", "checkedAt": "2026-03-01T07:59:00Z",
                "amounts": [{"currency": "USD", "total": 3, "granted": "0.5", "toppedUp": 2.5}]},
               {"label": "备用", "status": "auth_failed", "checkedAt": "2026-03-01T07:59:00Z", "amounts": null}],
  "users": [{"userId": "usr_1", "displayName": "Alice", "email": null, "extra": true,
             "cost": {"lower": 1, "upper": 1, "calls": 3, "pricedCalls": 3, "unknownCalls": 0}}],
  "daily": [{"day": "2026-02-28", "cost": {"upper": 0.5, "calls": 1, "pricedCalls": 1, "unknownCalls": 0}}],
  "purposes": [{"purpose": "GENERATION", "cost": {"calls": 0, "pricedCalls": 0, "unknownCalls": 0}}],
  "pricing": {"checkedOn": "2026-02-20"}, "ignored": {"any": "thing"}})";

// The document with a JSON merge patch applied (null removes a key).
Json patched(const std::string &document, const std::string &patch)
{
    // The constant is parsed anew each time, so a patch cannot leak into another test. Merge
    // patches replace arrays whole; a change inside a list item has to be made on the returned
    // value instead.
    Json value = parseJsonText(document);
    value.merge_patch(parseJsonText(patch));
    return value;
}

Json finance(const std::string &patch = "{}")
{
    return patched(kFinance, patch);
}

TEST(FinanceReaderTest, ReadsTheDocumentWithMoneyAsNumbersOrTexts)
{
    const FinanceData data = FinanceData::read(finance());
    EXPECT_EQ(data.total.lower, 1.5);
    EXPECT_EQ(data.total.upper, 2.0);
    // A lower bound of null and an upper bound that is absent, as in system, both decode to an
    // empty optional and not to 0.
    EXPECT_FALSE(data.userTotal.lower.has_value());
    EXPECT_EQ(data.userTotal.upper, 1000.0);
    EXPECT_FALSE(data.system.upper.has_value());
    ASSERT_EQ(data.balances.size(), 2);
    EXPECT_EQ(data.balances[0].amounts[0].granted, 0.5);
    // The account that failed to authenticate has null amounts, which reads as an empty list, so
    // callers need no separate null case.
    EXPECT_TRUE(data.balances[1].amounts.isEmpty());
    EXPECT_FALSE(data.users[0].email.has_value());
    EXPECT_EQ(data.daily[0].key, QStringLiteral("2026-02-28"));
    EXPECT_EQ(data.purposes[0].key, QStringLiteral("GENERATION"));
    EXPECT_EQ(data.checkedOn, QStringLiteral("2026-02-20"));
    // The microsecond part covers the whole fraction, 123456, and not only the digits after the
    // milliseconds.
    EXPECT_EQ(data.serverTime.microseconds, 123456);
    // Only the end of the text is compared because the hour depends on the machine's time zone.
    // Six digits appear when the source has them; a time without a fraction shows three zeros.
    EXPECT_TRUE(data.serverTime.localText().endsWith(QStringLiteral(".123456")));
    EXPECT_TRUE(data.balances[0].checkedAt.localText().endsWith(QStringLiteral(":00.000")));
}

TEST(FinanceReaderTest, EachBrokenPartFailsTheWholeDocument)
{
    struct Row {
        const char *name;
        std::string patch;
        std::string message; // empty: any format error
    };
    // The rows cover money first, then the document's fixed values, then required parts and types.
    // "NaN" and "Infinity" matter because number parsers may accept them as text, and 1e16 lies
    // beyond the limit of 10^15.
    const std::vector<Row> rows{
        {"money text", R"({"total": {"upper": "abc"}})", "Invalid money"},
        {"NaN", R"({"total": {"upper": "NaN"}})", "Invalid money"},
        {"Infinity", R"({"total": {"upper": "Infinity"}})", "Invalid money"},
        {"beyond 10^15", R"({"total": {"upper": 1e16}})", "Invalid money"},
        {"money of another kind", R"({"total": {"upper": true}})", "Invalid money"},
        {"schema", R"({"schemaVersion": 2})", "Invalid finance response"},
        {"currency", R"({"currency": "USD"})", "Invalid finance response"},
        {"pricing missing", R"({"pricing": null})", ""},
        {"server time", R"({"serverTime": "yesterday"})", ""},
        {"calls as text", R"({"total": {"calls": "10"}})", ""},
        {"users not a list", R"({"users": {}})", ""},
    };
    for (const Row &row : rows) {
        const std::string message = formatFailureOf([&] { (void)FinanceData::read(finance(row.patch)); });
        // "(decoded)" is the result when reading raised no format error, so this check catches a
        // broken row that was accepted, even where no exact message is given.
        EXPECT_NE(message, "(decoded)") << row.name;
        if (!row.message.empty()) {
            EXPECT_EQ(message, row.message) << row.name;
        }
    }
    // The amount sits inside two arrays, so it is edited in place; a patch would have to repeat
    // the whole balances list.
    Json amount = finance();
    amount["balances"][0]["amounts"][0]["currency"] = "EUR";
    EXPECT_EQ(formatFailureOf([&] { (void)FinanceData::read(amount); }), "Invalid currency");
    amount = finance();
    // This assignment stores a real JSON null, unlike a null in a patch, which would remove the
    // key. Null is allowed for a cost bound but not for an account's total.
    amount["balances"][0]["amounts"][0]["total"] = nullptr;
    EXPECT_NE(formatFailureOf([&] { (void)FinanceData::read(amount); }), "(decoded)");
    Json half = finance(R"({"total": {"upper": "0.5"}})");
    EXPECT_EQ(FinanceData::read(half).total.upper, 0.5);
}

TEST(FinanceTextsTest, MoneyAndCostIntervals)
{
    EXPECT_EQ(financeMoney(0.0), QStringLiteral("¥0.0000"));
    // The format depends on the size. Exactly 0 has four decimals, anything nonzero below 0.000001
    // becomes a "less than" text without its sign, values below 0.01 get six decimals, and from
    // 0.01 on there are four again. So 0.004 shows as 0.004000 but 0.01 as 0.0100.
    EXPECT_EQ(financeMoney(0.0000004), QStringLiteral("¥<0.000001"));
    EXPECT_EQ(financeMoney(-0.0000004), QStringLiteral("¥<0.000001"));
    EXPECT_EQ(financeMoney(0.004), QStringLiteral("¥0.004000"));
    EXPECT_EQ(financeMoney(0.00345), QStringLiteral("¥0.003450"));
    EXPECT_EQ(financeMoney(0.01), QStringLiteral("¥0.0100"));
    EXPECT_EQ(financeMoney(12.34567), QStringLiteral("¥12.3457"));
    EXPECT_EQ(financeMoney(-2.0), QStringLiteral("¥-2.0000"));
    EXPECT_EQ(financeMoney(std::nullopt), QStringLiteral("待核算"));
    EXPECT_EQ(financeMoney(1.0, QStringLiteral("USD")), QStringLiteral("$1.0000"));
    // Equal bounds collapse into one amount instead of showing a range from 1 to 1.
    EXPECT_EQ(financeCostText({1.0, 1.0}), QStringLiteral("¥1.0000"));
    EXPECT_EQ(financeCostText({1.0, 2.0}), QStringLiteral("¥1.0000 – ¥2.0000"));
    // The two bounds are not treated alike: without an upper bound the whole cost is pending, even
    // though the lower bound of 1 is known. A missing lower bound only marks its own side of the
    // range.
    EXPECT_EQ(financeCostText({1.0, std::nullopt}), QStringLiteral("待核算"));
    EXPECT_EQ(financeCostText({std::nullopt, 2.0}), QStringLiteral("待核算 – ¥2.0000"));
}

TEST(FinanceTextsTest, TheRankingFiltersInOrderAndBarsScaleAgainstEveryUser)
{
    // The third user has no cost bounds, which checks that an unpriced user neither breaks the
    // filter nor the maximum.
    const QList<FinanceUser> users{{QStringLiteral("usr_alpha"), QStringLiteral("Alice"), QStringLiteral("a@x.cn"), {0.0, 8.0}},
                                   {QStringLiteral("usr_beta"), QStringLiteral("Bob"), std::nullopt, {0.0, 2.0}},
                                   {QStringLiteral("usr_gamma"), QStringLiteral("Carol"), QStringLiteral("c@x.cn"), {}}};
    EXPECT_EQ(financeMatchingUsers(users, QString()).size(), 3);
    EXPECT_EQ(financeMatchingUsers(users, QStringLiteral("BOB")).size(), 1);
    // The fragment occurs in the user id and not in the name, so the id is searched too.
    EXPECT_EQ(financeMatchingUsers(users, QStringLiteral("gam"))[0].displayName, QStringLiteral("Carol"));
    // The two halves fit different users: "@x.cn" fits Alice and Carol, "usr_b" fits Bob. No
    // single user has both, so nothing may match.
    EXPECT_TRUE(financeMatchingUsers(users, QStringLiteral("@x.cn usr_b")).isEmpty()) << "Bob has no e-mail";
    EXPECT_EQ(financeMatchingUsers(users, QStringLiteral("X.CN")).size(), 2);
    // The maximum comes from the full list and not from a filtered one, so a bar keeps its length
    // while the user types. Bob's share is 2 / 8 = 0.25.
    const double maximum = financeMaximumUpper(users);
    EXPECT_EQ(maximum, 8.0);
    EXPECT_EQ(financeShare(2.0, maximum), 0.25);
    EXPECT_EQ(financeShare(std::nullopt, maximum), 0.0);
    // A maximum of 0 gives an empty bar instead of a division by zero.
    EXPECT_EQ(financeShare(2.0, 0), 0.0);
}

TEST(FinanceTextsTest, TheTrendCentresOnePointAndBreaksAtUnpricedDays)
{
    const auto point = [](std::optional<double> upper) { return FinancePoint{QStringLiteral("d"), {upper, upper}}; };
    // A single point has no neighbour to spread towards, so it sits at half of the width, 200 / 2
    // = 100. As the largest value it is drawn at y = 8.
    FinanceTrendGeometry one = financeTrendGeometry({point(3.0)}, 200, 90);
    ASSERT_EQ(one.dots.size(), 1);
    EXPECT_EQ(one.dots[0], std::make_pair(100.0, 8.0)) << "the maximum 8 below the top";
    // With only zeros the maximum is 0 as well, and the points must still land on the zero line at
    // 90 - 4 = 86 instead of becoming undefined.
    FinanceTrendGeometry zeros = financeTrendGeometry({point(0.0), point(0.0)}, 200, 90);
    EXPECT_EQ(zeros.dots[1], std::make_pair(200.0, 86.0)) << "zero 4 above the bottom";
    // Three days over a width of 100 take the slots 0, 50 and 100. The middle one has no price, so
    // it gets no dot and splits the line into two segments of one point each.
    FinanceTrendGeometry gap = financeTrendGeometry({point(1.0), point(std::nullopt), point(2.0)}, 100, 90);
    EXPECT_EQ(gap.dots.size(), 2);
    ASSERT_EQ(gap.segments.size(), 2) << "the unpriced day breaks the line";
    EXPECT_EQ(gap.dots[1].first, 100.0) << "the skipped point keeps its slot";
}

// The two slots are opposites: one managed, enabled and filled in, the other from the deployment,
// disabled and with null in its optional members. Together they cover both forms of each optional
// text and time.
const std::string kKeys = R"({"schemaVersion": 1, "storageReady": true, "serverTime": "2026-03-01T08:00:00Z",
  "items": [{"scope": "generation", "label": "生成", "enabled": true, "configured": true, "revision": 3,
             "source": "managed", "applied": true, "masked": "sk-••••3f9a", "lastOperationId": "x",
             "updatedAt": "2026-02-28T09:30:00.5Z"},
            {"scope": "evaluation", "label": "评估", "enabled": false, "configured": false, "revision": 0,
             "source": "deployment", "applied": false, "masked": null, "lastOperationId": null, "updatedAt": null}],
  "changes": [{"targetId": "generation", "createdAt": "2026-02-28T09:30:00Z", "actorUserId": "usr_1",
               "metadata": {"revision": 3, "enabled": true, "list": [1, "a", null]}}]})";

Json keys(const std::string &patch = "{}")
{
    return patched(kKeys, patch);
}

TEST(OpsKeysModelTest, ReadsTheCatalogueAndRefusesBrokenSlots)
{
    const OpsKeyCatalog catalog = OpsKeyCatalog::read(keys());
    ASSERT_EQ(catalog.items.size(), 2);
    EXPECT_EQ(catalog.items[0].masked, QStringLiteral("sk-••••3f9a"));
    EXPECT_TRUE(catalog.items[0].updatedAt.has_value());
    EXPECT_FALSE(catalog.items[1].masked.has_value());
    EXPECT_FALSE(catalog.items[1].updatedAt.has_value());
    // Nested values are written without quotes, in the order of the document, and null stays
    // visible as a word.
    EXPECT_EQ(opsKeyPlainText(catalog.changes[0]["metadata"]), QStringLiteral("{revision: 3, enabled: true, list: [1, a, null]}"));
    EXPECT_EQ(formatFailureOf([] { (void)OpsKeyCatalog::read(keys(R"({"schemaVersion": 2})")); }), "Invalid key catalog");
    // The member may be null, as in the second slot, but a value of another type refuses the whole
    // catalogue.
    Json operation = keys();
    operation["items"][0]["lastOperationId"] = 7;
    EXPECT_NE(formatFailureOf([&] { (void)OpsKeyCatalog::read(operation); }), "(decoded)");
    // Only null means "never updated"; a text that is not a time is an error and must not be read
    // as an absent one.
    Json updated = keys();
    updated["items"][1]["updatedAt"] = "soon";
    EXPECT_NE(formatFailureOf([&] { (void)OpsKeyCatalog::read(updated); }), "(decoded)");
    Json change = keys();
    change["changes"][0] = "text";
    EXPECT_NE(formatFailureOf([&] { (void)OpsKeyCatalog::read(change); }), "(decoded)");
}

TEST(OpsKeysModelTest, WriteBodiesCarryAFreshOperationIdAndTheSeenRevision)
{
    OpsKeyItem item = OpsKeyCatalog::read(keys()).items[0];
    // Without an edit value the body is a toggle: it sends the opposite of the slot's current
    // state and a fixed reason. Comparing the whole object also proves that no apiKey member is
    // sent.
    const Json disable = opsKeyWriteBody(item, std::nullopt, QStringLiteral("op"));
    EXPECT_EQ(disable, parseJsonText(R"({"operationId": "op", "expectedRevision": 3, "enabled": false, "reason": "管理员停用"})"));
    item.enabled = false;
    EXPECT_EQ(opsKeyWriteBody(item, std::nullopt, QStringLiteral("op"))["reason"], "管理员重新启用");
    // The slot was set to disabled just above, yet the body says enabled: replacing a key always
    // switches the slot on. The typed reason takes the place of the fixed one.
    const Json replace = opsKeyWriteBody(item, KeyEditValue{QStringLiteral("sk-0123456789abcdef"), QStringLiteral("轮换")},
                                         QStringLiteral("op"));
    EXPECT_EQ(replace["enabled"], true);
    EXPECT_EQ(replace["apiKey"], "sk-0123456789abcdef");
    EXPECT_EQ(replace["reason"], "轮换");
    const QString first = newOpsKeyOperation();
    const QString second = newOpsKeyOperation();
    EXPECT_NE(first, second);
    // The id has the layout of a random UUID: 36 characters with hyphens, the version digit 4 at
    // index 14 and the variant digit, one of 8, 9, a or b, at index 19.
    for (const QString &id : {first, second}) {
        ASSERT_EQ(id.size(), 36);
        EXPECT_EQ(id[14], u'4');
        EXPECT_TRUE(QStringLiteral("89ab").contains(id[19])) << id.toStdString();
    }
    EXPECT_EQ(ApiOpsKeysRepository::writePath(QStringLiteral("repair probe")), QStringLiteral("/ops/ai/keys/repair%20probe"));
    // Slashes and the question mark are percent-encoded, so a scope cannot add path segments or
    // start a query. The dots may stay, because "..%2F" is no longer a segment of its own.
    EXPECT_EQ(ApiOpsKeysRepository::writePath(QStringLiteral("../x/y?z")), QStringLiteral("/ops/ai/keys/..%2Fx%2Fy%3Fz"));
}

TEST(MaintenanceFormTest, IdentityLinesFollowTheSelectedServices)
{
    const QStringList both{QStringLiteral("api"), QStringLiteral("worker")};
    // Blank lines are skipped and spaces around the line, the name and the value are trimmed; the
    // order of the lines is kept.
    const auto pairs = maintenanceIdentities(QStringLiteral("api=sha256:ab\n\n worker = xyz \n"), both);
    ASSERT_TRUE(pairs.has_value());
    ASSERT_EQ(pairs->size(), 2);
    EXPECT_EQ(pairs->at(1), std::make_pair(QStringLiteral("worker"), QStringLiteral("xyz")));
    const QStringList api{QStringLiteral("api")};
    // One bad line refuses the whole text. The rows are an unselected service, a repeated one,
    // another unselected one, a missing name, a missing equals sign and a value of blanks only.
    for (const char *text : {"worker=x", "api=a\napi=b", "web=x", "=x", "api", "api=  "})
        EXPECT_FALSE(maintenanceIdentities(QString::fromUtf8(text), api).has_value()) << text;
    // The limit of 256 characters applies to the value alone; the "api=" in front does not count.
    EXPECT_TRUE(maintenanceIdentities(QStringLiteral("api=") + QString(256, u'a'), api).has_value());
    EXPECT_FALSE(maintenanceIdentities(QStringLiteral("api=") + QString(257, u'a'), api).has_value());
    // Empty text is valid and gives an empty list, which is different from the empty optional that
    // marks an error.
    EXPECT_TRUE(maintenanceIdentities(QString(), api)->isEmpty());
}

TEST(MaintenanceFormTest, FieldsAreCheckedAndTheBodyIsSorted)
{
    MaintenanceFormInput input;
    // This is 1 + 95 = 96 characters, which is still accepted. Services and duration are left at
    // the form's defaults, so those must be valid by themselves.
    input.releaseId = QStringLiteral("a") + QString(95, u'1');
    input.reason = QStringLiteral(" 发布 ");
    EXPECT_FALSE(validateMaintenanceForm(input).any());
    input.releaseId = QStringLiteral(".start");
    EXPECT_TRUE(validateMaintenanceForm(input).releaseId.has_value());
    input.releaseId = QStringLiteral("rel-2026.03:1");
    // The services are deliberately out of order, so the body can show that it sorts them.
    input.services = {QStringLiteral("web"), QStringLiteral("api"), QStringLiteral("backup")};
    input.webVersion = QStringLiteral("1.5.60");
    input.webBuildNumber = QStringLiteral("92");
    input.webSourceIdentity = QString(40, u'a');
    input.durationMinutes = 60;
    EXPECT_FALSE(validateMaintenanceForm(input).any());
    const Json body = maintenanceFormBody(input);
    // The comparison is made on text, so the order of the members counts too. The reason has lost
    // its surrounding spaces, the build number is a JSON number, and expectedIdentities is sent
    // even when empty.
    EXPECT_EQ(dumpJson(body), R"({"releaseId":"rel-2026.03:1","services":["api","backup","web"],"durationMinutes":60,)"
                              R"("expectedIdentities":{},"expectedReleases":{"web":{"version":"1.5.60","buildNumber":92,)"
                              R"("sourceIdentity":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}},"reason":"发布"})");
    // Three faults at once must give three errors, so checking does not stop at the first. The
    // version lacks its third part and the identity uses capital letters.
    MaintenanceFormInput broken = input;
    broken.webBuildNumber = QStringLiteral("0");
    broken.webVersion = QStringLiteral("1.5");
    broken.webSourceIdentity = QString(40, u'A');
    const MaintenanceFormErrors errors = validateMaintenanceForm(broken);
    EXPECT_TRUE(errors.webBuildNumber && errors.webVersion && errors.webSourceIdentity);
    // Hexadecimal input is accepted, so 0x10 is 16, and so is a leading plus. The upper limit is
    // 2^53 - 1, the largest integer up to which a double holds every whole number exactly.
    EXPECT_EQ(maintenanceBuildNumber(QStringLiteral("0x10")), 16);
    EXPECT_EQ(maintenanceBuildNumber(QStringLiteral("+9007199254740991")), 9007199254740991);
    EXPECT_FALSE(maintenanceBuildNumber(QStringLiteral("9007199254740992")).has_value());
    broken.services = {QStringLiteral("api")}; // the web fields are neither checked nor sent
    broken.reason.clear();
    EXPECT_EQ(validateMaintenanceForm(broken).reason, QStringLiteral("请输入操作原因"));
    broken.reason = QStringLiteral("r");
    EXPECT_FALSE(validateMaintenanceForm(broken).any());
    EXPECT_FALSE(maintenanceFormBody(broken).contains("expectedReleases"));
    broken.services.clear();
    EXPECT_TRUE(validateMaintenanceForm(broken).noService);
}

// Records both window bounds as texts, with "-" for an absent one, so a test can tell "no window"
// from a real bound. The returned task stays open until the test resolves or fails it, which makes
// late answers possible.
class FakeFinanceRepository final : public AiFinanceRepository {
public:
    QCoro::Task<FinanceData> fetch(std::optional<QString> from, std::optional<QString> to) override
    {
        return answers.wait<FinanceData>(QStringLiteral("fetch"), {from.value_or(QStringLiteral("-")), to.value_or(QStringLiteral("-"))});
    }
    PendingAnswers answers;
};

// The status decides how the controllers react, and the message is the text that the key test
// expects to see for a refused write.
ApiFailure httpFailure(int status)
{
    return ApiFailure(ApiFailureKind::server, QStringLiteral("HTTP"), QStringLiteral("服务拒绝"), {.status = status});
}

class AiFinanceControllerTest : public ::testing::Test {
protected:
    // The controller takes the repository and the scheduler in its constructor. Members are
    // initialised in the order of their declaration, so it has to stay declared after both of
    // them.
    AiFinanceControllerTest() : controller(repository, scheduler) {}

    // Counts requests started since the beginning of the test, answered or not, so the numbers
    // only grow.
    qsizetype fetches() const { return repository->answers.count(QStringLiteral("fetch")); }
    void answer()
    {
        repository->answers.resolve(QStringLiteral("fetch"), FinanceData::read(finance()));
        // Settling an answer is not enough by itself: the waiting coroutine continues when the
        // microtasks run, and only then does the controller's state change.
        scheduler->runMicrotasks();
    }
    void fail(int status)
    {
        repository->answers.fail<FinanceData>(QStringLiteral("fetch"), httpFailure(status));
        scheduler->runMicrotasks();
    }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakeFinanceRepository> repository = std::make_shared<FakeFinanceRepository>();
    AiFinanceController controller;
};

TEST_F(AiFinanceControllerTest, LoadsOnceWhenShownAndKeepsItsDocumentThroughAFailure)
{
    controller.setIdentity(QStringLiteral("usr_1:OPERATOR"));
    scheduler->advance(std::chrono::seconds(1));
    EXPECT_EQ(fetches(), 0) << "not shown: no request";
    controller.setActive(true);
    EXPECT_EQ(fetches(), 0) << "after the current frame";
    // Advancing by zero lets the posted load run without passing any time, which shows that it was
    // deferred and not started inside setActive().
    scheduler->advance(async::Millis(0));
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(repository->answers.last(QStringLiteral("fetch")), (QStringList{QStringLiteral("-"), QStringLiteral("-")}));
    answer();
    controller.setActive(false);
    controller.setActive(true);
    scheduler->advance(std::chrono::seconds(30));
    EXPECT_EQ(fetches(), 1) << "a loaded document is not fetched again by itself";
    (void)controller.load();
    EXPECT_TRUE(controller.state().loading);
    EXPECT_TRUE(controller.state().data.has_value()) << "the old document stays while loading";
    // A 503 sets the error but leaves the old figures on screen. The 403 further down also removes
    // them, because the user may no longer see the data.
    fail(503);
    EXPECT_TRUE(controller.state().data.has_value());
    EXPECT_EQ(controller.state().error, AiFinanceController::failureMessage);
    (void)controller.load();
    fail(403);
    EXPECT_FALSE(controller.state().data.has_value());
    EXPECT_EQ(controller.state().error, AiFinanceController::accessMessage);
    scheduler->advance(std::chrono::seconds(30));
    // The three are the first automatic load and the two explicit ones; neither failure has
    // started a request in the following 30 seconds.
    EXPECT_EQ(fetches(), 3) << "nothing is retried on its own";
}

TEST_F(AiFinanceControllerTest, AWindowOrIdentityChangeDropsTheDocumentAndLateResults)
{
    controller.setIdentity(QStringLiteral("usr_1:OPERATOR"));
    controller.setActive(true);
    scheduler->advance(async::Millis(0));
    answer();
    controller.setWindow(QStringLiteral("2026-02-22T00:00:00.000Z"), QStringLiteral("2026-03-01T00:00:00.000Z"));
    // The old document belongs to another period, so it goes at once, before the new request has
    // even started.
    EXPECT_FALSE(controller.state().data.has_value());
    scheduler->advance(async::Millis(0));
    EXPECT_EQ(repository->answers.last(QStringLiteral("fetch")),
              (QStringList{QStringLiteral("2026-02-22T00:00:00.000Z"), QStringLiteral("2026-03-01T00:00:00.000Z")}));
    // The windowed request is still open at this point. Its answer arrives after the identity is
    // gone and must change neither the data nor the loading flag.
    controller.setIdentity(std::nullopt); // an authentication transition begins
    answer();
    EXPECT_FALSE(controller.state().data.has_value()) << "the late result of the old identity is dropped";
    EXPECT_FALSE(controller.state().loading);
    controller.setIdentity(QStringLiteral("usr_1:AUDITOR"));
    scheduler->advance(async::Millis(0));
    EXPECT_EQ(fetches(), 3) << "one new load for the new identity";
    answer();
    EXPECT_TRUE(controller.state().data.has_value());
}

// Keeps each write body at the moment of the call, before any answer. Tests can therefore count
// the writes sent and compare their operation ids, whatever the outcome was.
class FakeKeysRepository final : public OpsKeysRepository {
public:
    QCoro::Task<OpsKeyCatalog> catalog() override { return answers.wait<OpsKeyCatalog>(QStringLiteral("catalog")); }
    QCoro::Task<void> write(QString scope, Json body) override
    {
        bodies.append(body);
        return answers.wait<void>(QStringLiteral("write"), {scope});
    }
    PendingAnswers answers;
    QList<Json> bodies;
};

class OpsKeysControllerTest : public ::testing::Test {
protected:
    OpsKeysControllerTest() : controller(repository, scheduler) {}

    void answerCatalog(const std::string &patch = "{}")
    {
        repository->answers.resolve(QStringLiteral("catalog"), OpsKeyCatalog::read(keys(patch)));
        scheduler->runMicrotasks();
    }
    // Setting an identity is enough to load the catalogue here; unlike the finance controller, no
    // call to setActive() is needed.
    void start()
    {
        controller.setIdentity(QStringLiteral("usr_admin"));
        scheduler->advance(async::Millis(0));
        answerCatalog();
    }
    // Needs a loaded catalogue, since the optional is read without a check. It returns a copy, so
    // the item stays usable after the controller replaces its catalogue.
    OpsKeyItem slot(int i) const { return controller.state().catalog->items[i]; }

    std::shared_ptr<async::VirtualScheduler> scheduler = std::make_shared<async::VirtualScheduler>();
    std::shared_ptr<FakeKeysRepository> repository = std::make_shared<FakeKeysRepository>();
    OpsKeysController controller;
};

TEST_F(OpsKeysControllerTest, AnUncertainWriteIsNotSentAgainAndTheCatalogueIsReadOnce)
{
    start();
    ASSERT_TRUE(controller.state().catalog.has_value());
    (void)controller.change(slot(0), KeyEditValue{QStringLiteral("sk-0123456789abcdef"), QStringLiteral("轮换")});
    (void)controller.change(slot(1)); // busy: ignored
    ASSERT_EQ(repository->bodies.size(), 1);
    EXPECT_EQ(repository->answers.last(QStringLiteral("write")), QStringList{QStringLiteral("generation")});
    repository->answers.fail<void>(QStringLiteral("write"),
                                   ApiFailure(ApiFailureKind::offline, QStringLiteral("TIMEOUT"), QStringLiteral("超时")));
    scheduler->runMicrotasks();
    // After a timeout the service may or may not have applied the write. The controller therefore
    // reports the outcome as uncertain and reads the catalogue again, which is the second read
    // after the one in start().
    EXPECT_EQ(controller.state().message, OpsKeysController::uncertain);
    EXPECT_EQ(repository->answers.count(QStringLiteral("catalog")), 2);
    answerCatalog();
    EXPECT_EQ(controller.state().message, OpsKeysController::uncertain) << "kept above the refreshed catalogue";
    scheduler->advance(std::chrono::seconds(60));
    EXPECT_EQ(repository->bodies.size(), 1) << "never re-sent";

    (void)controller.change(slot(0));
    // Here the service did answer, so its own message is shown instead of the uncertain one.
    repository->answers.fail<void>(QStringLiteral("write"), httpFailure(409));
    scheduler->runMicrotasks();
    EXPECT_EQ(controller.state().message, QStringLiteral("服务拒绝"));
    // A new attempt by the user is a new operation, so the two bodies must not share an id.
    EXPECT_NE(repository->bodies[0]["operationId"], repository->bodies[1]["operationId"]);
    repository->answers.fail<OpsKeyCatalog>(QStringLiteral("catalog"), httpFailure(500));
    scheduler->runMicrotasks();
    EXPECT_EQ(controller.state().message, OpsKeysController::readFailure) << "a failed refresh replaces the outcome";
    EXPECT_FALSE(controller.state().catalog.has_value());
}

TEST_F(OpsKeysControllerTest, NoWriteWithoutStorageAndNothingLateAfterAnIdentityChange)
{
    controller.setIdentity(QStringLiteral("usr_admin"));
    scheduler->advance(async::Millis(0));
    answerCatalog(R"({"storageReady": false})");
    (void)controller.change(slot(0));
    // The service has no storage for keys, so the change is dropped before it reaches the
    // repository.
    EXPECT_TRUE(repository->bodies.isEmpty());
    (void)controller.load();
    EXPECT_TRUE(controller.isCurrentIdentity(QStringLiteral("usr_admin")));
    // The load started just above is still open when the identity ends. Its answer must not bring
    // back a catalogue, and busy must be false although that request never finished for this
    // identity.
    controller.setIdentity(std::nullopt);
    EXPECT_FALSE(controller.isCurrentIdentity(QStringLiteral("usr_admin")));
    answerCatalog();
    EXPECT_FALSE(controller.state().catalog.has_value());
    EXPECT_FALSE(controller.state().busy);
}

} // namespace
