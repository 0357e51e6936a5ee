/*
 * Checks how an HttpFailure turns into an ApiFailure: fromHttp takes a category, an optional
 * response and a fixed clock, and yields a kind, code, user message, wait, status and request id.
 * Small builders make the inputs, and a table of rows runs through one parameterized test. The
 * later tests take mapped or directly built failures and ask them about time-outs, transient
 * reads, scene mutation types, texts and copies. Messages are compared in full, so rewording one
 * in the mapping breaks the rows that expect it.
 */
#include "core/network/api_failure.h"
#include "core/network/http_failure.h"
#include "shared/errors/state_error.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ostream>

using namespace std::chrono_literals;
using Category = HttpFailureCategory;
using Kind = ApiFailureKind;

// Gives readable test output.
void PrintTo(ApiFailureKind kind, std::ostream *out)
{
    *out << toString(kind).toStdString();
}

namespace {

// A Monday; HTTP dates below are whole seconds, so "10:00:00 GMT" lies 1.2 s ahead.
const QDateTime now(QDate(2026, 3, 2), QTime(9, 59, 58, 800), QTimeZone::utc());

using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Builds a failure that carries a response. Category and status are not checked against each
// other, so a row can pair connectionError with 503 to see which of them decides.
HttpFailure response(Category category, int status, const char *body = nullptr, Headers headers = {})
{
    // Stays a null Json when there is no body, so the mapping finds no code in it and falls back
    // to one made from the status.
    Json decoded;
    if (body) {
        // The last argument turns parse exceptions off: bad syntax gives a discarded value
        // instead. An HTML page therefore reaches the mapping as a Json string, not as an object
        // with fields.
        decoded = Json::parse(body, nullptr, false);
        if (decoded.is_discarded())
            decoded = std::string(body); // not JSON: the text itself
    }
    return HttpFailure{category, HttpFailureResponse{status, decoded, std::move(headers)}};
}

// With badResponse the status takes part in choosing the kind: rejected(404) gives notFound, while
// a connectionError without a server code gives offline whatever its status.
HttpFailure rejected(int status, const char *body = nullptr, Headers headers = {})
{
    return response(Category::badResponse, status, body, std::move(headers));
}

// Sends the header name in lower case. Rows that need another spelling, or two values, call
// rejected with their own list; "Retry-After" with "5" must give the same wait as "retry-after"
// would.
HttpFailure retryAfter(int status, const char *value, const char *body = nullptr)
{
    return rejected(status, body, {{"retry-after", value}});
}

// Without a response the category is all there is to go by: the three time-out categories give
// API_TIMEOUT, the other five API_OFFLINE, both of kind offline.
HttpFailure network(Category category)
{
    return HttpFailure{category, std::nullopt};
}

// Belongs to the offline kind, not to the code: fromHttp gives it for API_OFFLINE, but
// safeCodeMessage, which knows no kind, answers unknownMessage for the same code.
const char *const offlineMessage = "暂时无法连接，请检查网络后重试。";
// Goes with API_TIMEOUT and also with a bare 408, although the kind of the latter is unknown.
const char *const timeoutMessage = "连接等待时间较长，请稍后重试；已提交的操作请先确认结果。";
const char *const unknownMessage = "这次操作暂时未能完成，请稍后重试。";
// Reached in two ways: by the code VALIDATION_ERROR, even under a 401, or as the fallback of the
// validation kind, as for NAME_TOO_LONG under a 422.
const char *const validationMessage = "填写的信息不符合要求，请检查后重试。";
// Expected alone when the header gives no usable wait. With one, the rows spell out the whole text
// including the seconds.
const char *const rateLimitedMessage = "操作太频繁，请稍后重试。";
const char *const serverMessage = "服务暂时不可用，请稍后重试。";

// One table row: an input and the values expected from it. The trailing members have defaults, so
// a network row can stop after the message; a bare {} holds the place of the wait when only a
// status follows.
struct HttpCase {
    // Also becomes the name of the generated test, so it must be unique and use only letters,
    // digits and underscores, as GoogleTest demands.
    const char *name;
    HttpFailure input;
    // Status and code decide together. A 401 stays unauthenticated even with VALIDATION_ERROR, but
    // a 409 with CLIENT_UPGRADE_REQUIRED becomes validation, and a 400 needs the exact upper-case
    // VALIDATION_ERROR to be more than unknown.
    Kind kind;
    // The body's code if the body is an object and the code a non-empty string, kept as sent;
    // otherwise "HTTP_" and the status. For a 400, an array, the number 42 and "" all give
    // HTTP_400. Under connectionError a 503 body's code still counts, but under unknown a 302
    // body's code does not.
    const char *code;
    // A known code picks the text before the kind's fallback does. The wait is added for 429 and
    // 503 but not for 500 or 409, and never for NO_STORED_SESSION or AUTH_SESSION_EXPIRED, where
    // waiting would not help without signing in.
    const char *message;
    // Seconds to wait, rounded up and capped at 3600. From 09:59:58.800 to 10:00:00 is 1.2 s, so
    // 2; to 10:00:10 is 11.2 s, so 12; "99999" gives 3600. Zero, negative, past or malformed
    // values and repeated headers that differ give no wait at all, not a wait of 0.
    std::optional<int> retryAfterSeconds = std::nullopt;
    // Left empty when the failure is mapped as offline, even if a response came along:
    // connectionError with a 503 and an empty object expects no status, while the same 503 with a
    // server code keeps it.
    std::optional<int> status = std::nullopt;
    // Null expects no id. An empty string or a number in the body's requestId also counts as none,
    // so neither may come through as an id.
    const char *requestId = nullptr;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// one as HttpCase; without it a failing row would be printed as raw bytes.
void PrintTo(const HttpCase &row, std::ostream *out)
{
    *out << row.name;
}

class FromHttp : public ::testing::TestWithParam<HttpCase> {};

// Uses EXPECT throughout, so one wrong value does not hide the others of the same row. The fixed
// clock keeps the date rows from depending on when the test runs.
TEST_P(FromHttp, MapsTheExchange)
{
    const HttpCase &row = GetParam();
    const ApiFailure failure = ApiFailure::fromHttp(row.input, now);
    EXPECT_EQ(failure.kind(), row.kind);
    EXPECT_EQ(failure.code(), QString::fromUtf8(row.code));
    EXPECT_EQ(failure.message(), QString::fromUtf8(row.message));
    // Compares optionals, not plain numbers, so a wait of zero seconds would fail a row that
    // expects none.
    EXPECT_EQ(failure.retryAfter(), row.retryAfterSeconds
                                        ? std::optional(std::chrono::seconds(*row.retryAfterSeconds))
                                        : std::nullopt);
    EXPECT_EQ(failure.status(), row.status);
    EXPECT_EQ(failure.requestId(), row.requestId ? std::optional(QString::fromUtf8(row.requestId))
                                                 : std::nullopt);
}

// Rows that carry a response give its status; network rows give none.
INSTANTIATE_TEST_SUITE_P(
    Table, FromHttp,
    ::testing::Values(
        // Code and kind from status and body
        HttpCase{"s400_validation_code", rejected(400, R"({"code":"VALIDATION_ERROR","message":"bad"})"),
                 Kind::validation, "VALIDATION_ERROR", validationMessage, {}, 400},
        HttpCase{"s400_without_code", rejected(400), Kind::unknown, "HTTP_400", unknownMessage, {}, 400},
        HttpCase{"s400_lower_case_code_is_not_looked_up", rejected(400, R"({"code":"validation_error"})"),
                 Kind::unknown, "validation_error", unknownMessage, {}, 400},
        HttpCase{"s401", rejected(401), Kind::unauthenticated, "HTTP_401", "登录状态已失效，请重新登录。", {}, 401},
        HttpCase{"s401_validation_code_status_wins", rejected(401, R"({"code":"VALIDATION_ERROR"})"),
                 Kind::unauthenticated, "VALIDATION_ERROR", validationMessage, {}, 401},
        HttpCase{"s403_forbidden_code", rejected(403, R"({"code":"FORBIDDEN"})"), Kind::forbidden, "FORBIDDEN",
                 "你暂时没有进行这项操作的权限。", {}, 403},
        HttpCase{"s404_voice_room", rejected(404, R"({"code":"VOICE_ROOM_NOT_FOUND"})"), Kind::notFound,
                 "VOICE_ROOM_NOT_FOUND", "这间语音房已关闭或暂时不可用。", {}, 404},
        HttpCase{"s404_without_code", rejected(404), Kind::notFound, "HTTP_404",
                 "内容已移除或暂时不可用，请刷新后重试。", {}, 404},
        HttpCase{"s408", rejected(408), Kind::unknown, "HTTP_408", timeoutMessage, {}, 408},
        HttpCase{"s409_scene_version", rejected(409, R"({"code":"SCENE_VERSION_CONFLICT"})"), Kind::unknown,
                 "SCENE_VERSION_CONFLICT", "场景已发生变化，已刷新，请重新预览后再操作。", {}, 409},
        HttpCase{"s410", rejected(410), Kind::unknown, "HTTP_410", unknownMessage, {}, 410},
        HttpCase{"s422_unknown_code", rejected(422, R"({"code":"NAME_TOO_LONG"})"), Kind::validation,
                 "NAME_TOO_LONG", validationMessage, {}, 422},
        HttpCase{"s426_without_code", rejected(426), Kind::validation, "HTTP_426", validationMessage, {}, 426},
        HttpCase{"s426_upgrade_code", rejected(426, R"({"code":"CLIENT_UPGRADE_REQUIRED"})"), Kind::validation,
                 "CLIENT_UPGRADE_REQUIRED", "当前版本需要更新后才能继续使用 Vantrel。", {}, 426},
        HttpCase{"s409_upgrade_code", rejected(409, R"({"code":"CLIENT_UPGRADE_REQUIRED"})"), Kind::validation,
                 "CLIENT_UPGRADE_REQUIRED", "当前版本需要更新后才能继续使用 Vantrel。", {}, 409},
        HttpCase{"s429_without_header", rejected(429), Kind::rateLimited, "HTTP_429", rateLimitedMessage, {}, 429},
        HttpCase{"s500", rejected(500), Kind::server, "HTTP_500", serverMessage, {}, 500},
        HttpCase{"s502_html_page", rejected(502, "<html><body>Bad gateway</body></html>"), Kind::server,
                 "HTTP_502", serverMessage, {}, 502},
        HttpCase{"body_array", rejected(400, R"([{"code":"VALIDATION_ERROR"}])"), Kind::unknown, "HTTP_400",
                 unknownMessage, {}, 400},
        HttpCase{"code_number", rejected(400, R"({"code":42})"), Kind::unknown, "HTTP_400", unknownMessage, {}, 400},
        HttpCase{"code_empty", rejected(400, R"({"code":""})"), Kind::unknown, "HTTP_400", unknownMessage, {}, 400},
        // Request id
        HttpCase{"request_id", rejected(500, R"({"code":"X","requestId":"req_1"})"), Kind::server, "X",
                 serverMessage, {}, 500, "req_1"},
        HttpCase{"request_id_empty", rejected(500, R"({"requestId":""})"), Kind::server, "HTTP_500",
                 serverMessage, {}, 500},
        HttpCase{"request_id_number", rejected(500, R"({"requestId":7})"), Kind::server, "HTTP_500",
                 serverMessage, {}, 500},
        // Retry-After seconds
        HttpCase{"s429_retry_120", retryAfter(429, "120"), Kind::rateLimited, "HTTP_429",
                 "操作太频繁，请稍后重试。 请在 120 秒后手动重试。", 120, 429},
        HttpCase{"s429_retry_clamped", retryAfter(429, "99999"), Kind::rateLimited, "HTTP_429",
                 "操作太频繁，请稍后重试。 请在 3600 秒后手动重试。", 3600, 429},
        HttpCase{"s429_retry_zero", retryAfter(429, "0"), Kind::rateLimited, "HTTP_429", rateLimitedMessage, {}, 429},
        HttpCase{"s429_retry_trimmed", retryAfter(429, "  7 "), Kind::rateLimited, "HTTP_429",
                 "操作太频繁，请稍后重试。 请在 7 秒后手动重试。", 7, 429},
        HttpCase{"s429_retry_not_a_number", retryAfter(429, "12abc"), Kind::rateLimited, "HTTP_429",
                 rateLimitedMessage, {}, 429},
        HttpCase{"s429_retry_negative", retryAfter(429, "-5"), Kind::rateLimited, "HTTP_429", rateLimitedMessage,
                 {}, 429},
        HttpCase{"s429_retry_too_large_to_parse", retryAfter(429, "99999999999999999999"), Kind::rateLimited,
                 "HTTP_429", rateLimitedMessage, {}, 429},
        HttpCase{"s429_retry_header_name_case", rejected(429, nullptr, {{"Retry-After", "5"}}), Kind::rateLimited,
                 "HTTP_429", "操作太频繁，请稍后重试。 请在 5 秒后手动重试。", 5, 429},
        HttpCase{"s429_retry_two_values", rejected(429, nullptr, {{"retry-after", "5"}, {"Retry-After", "6"}}),
                 Kind::rateLimited, "HTTP_429", rateLimitedMessage, {}, 429},
        HttpCase{"s500_retry_without_suffix", retryAfter(500, "30"), Kind::server, "HTTP_500", serverMessage, 30, 500},
        HttpCase{"s409_retry_without_suffix", retryAfter(409, "30", R"({"code":"IDEMPOTENCY_CONFLICT"})"),
                 Kind::unknown, "IDEMPOTENCY_CONFLICT", "这次操作内容已经变化，请重新发起。", 30, 409},
        HttpCase{"s503_code_with_suffix", retryAfter(503, "45", R"({"code":"SCENE_PREPARATION_BUSY"})"),
                 Kind::server, "SCENE_PREPARATION_BUSY", "场景正在准备，请稍后重试。 请在 45 秒后手动重试。", 45, 503},
        // Retry-After dates
        HttpCase{"date_1200ms_ahead", retryAfter(429, "Mon, 02 Mar 2026 10:00:00 GMT"), Kind::rateLimited,
                 "HTTP_429", "操作太频繁，请稍后重试。 请在 2 秒后手动重试。", 2, 429},
        HttpCase{"date_far_ahead_clamped", retryAfter(503, "Mon, 02 Mar 2026 12:00:00 GMT"), Kind::server,
                 "HTTP_503", "服务暂时不可用，请稍后重试。 请在 3600 秒后手动重试。", 3600, 503},
        HttpCase{"date_past", retryAfter(429, "Mon, 02 Mar 2026 09:59:58 GMT"), Kind::rateLimited, "HTTP_429",
                 rateLimitedMessage, {}, 429},
        HttpCase{"date_wrong_weekday", retryAfter(429, "Tue, 02 Mar 2026 10:00:00 GMT"), Kind::rateLimited,
                 "HTTP_429", rateLimitedMessage, {}, 429},
        HttpCase{"date_31_february", retryAfter(429, "Tue, 31 Feb 2026 10:00:00 GMT"), Kind::rateLimited,
                 "HTTP_429", rateLimitedMessage, {}, 429},
        HttpCase{"date_hour_25", retryAfter(429, "Mon, 02 Mar 2026 25:00:00 GMT"), Kind::rateLimited, "HTTP_429",
                 rateLimitedMessage, {}, 429},
        HttpCase{"date_other_zone", retryAfter(429, "Mon, 02 Mar 2026 10:00:00 UTC"), Kind::rateLimited,
                 "HTTP_429", rateLimitedMessage, {}, 429},
        HttpCase{"date_lower_case_month", retryAfter(429, "Mon, 02 mar 2026 10:00:00 GMT"), Kind::rateLimited,
                 "HTTP_429", rateLimitedMessage, {}, 429},
        HttpCase{"date_trimmed", retryAfter(429, " Mon, 02 Mar 2026 10:00:10 GMT "), Kind::rateLimited, "HTTP_429",
                 "操作太频繁，请稍后重试。 请在 12 秒后手动重试。", 12, 429},
        // Sign-in prompts never get a suffix
        HttpCase{"no_stored_session_no_suffix", retryAfter(429, "30", R"({"code":"NO_STORED_SESSION"})"),
                 Kind::rateLimited, "NO_STORED_SESSION", "请先登录后再试。", 30, 429},
        HttpCase{"session_expired_no_suffix", retryAfter(503, "30", R"({"code":"AUTH_SESSION_EXPIRED"})"),
                 Kind::server, "AUTH_SESSION_EXPIRED", "登录状态已失效，请重新登录。", 30, 503},
        // No response, or a network category without a server code
        HttpCase{"receive_timeout", network(Category::receiveTimeout), Kind::offline, "API_TIMEOUT", timeoutMessage},
        HttpCase{"send_timeout", network(Category::sendTimeout), Kind::offline, "API_TIMEOUT", timeoutMessage},
        HttpCase{"connection_timeout", network(Category::connectionTimeout), Kind::offline, "API_TIMEOUT",
                 timeoutMessage},
        HttpCase{"connection_refused", network(Category::connectionError), Kind::offline, "API_OFFLINE",
                 offlineMessage},
        HttpCase{"cancelled_without_response", network(Category::cancelled), Kind::offline, "API_OFFLINE",
                 offlineMessage},
        HttpCase{"bad_certificate_without_response", network(Category::badCertificate), Kind::offline,
                 "API_OFFLINE", offlineMessage},
        HttpCase{"bad_response_without_response", network(Category::badResponse), Kind::offline, "API_OFFLINE",
                 offlineMessage},
        HttpCase{"unknown_without_response", network(Category::unknown), Kind::offline, "API_OFFLINE",
                 offlineMessage},
        HttpCase{"connection_error_with_503_code",
                 response(Category::connectionError, 503, R"({"code":"MEDIA_STORAGE_UNAVAILABLE"})"), Kind::server,
                 "MEDIA_STORAGE_UNAVAILABLE", "媒体安全校验暂时不可用，请稍后重试。", {}, 503},
        HttpCase{"connection_error_with_503_without_code", response(Category::connectionError, 503, R"({})"),
                 Kind::offline, "API_OFFLINE", offlineMessage},
        HttpCase{"receive_timeout_with_504_html", response(Category::receiveTimeout, 504, "<html></html>"),
                 Kind::offline, "API_TIMEOUT", timeoutMessage},
        HttpCase{"unknown_with_302_code_is_not_a_server_code",
                 response(Category::unknown, 302, R"({"code":"VALIDATION_ERROR"})"), Kind::offline, "API_OFFLINE",
                 offlineMessage},
        HttpCase{"unknown_with_429_code_and_retry",
                 response(Category::unknown, 429, R"({"code":"RATE_LIMITED"})", {{"retry-after", "9"}}),
                 Kind::rateLimited, "RATE_LIMITED", "操作太频繁，请稍后重试。 请在 9 秒后手动重试。", 9, 429},
        // Categories that are not network ones map any response they carry
        HttpCase{"cancelled_with_500", response(Category::cancelled, 500), Kind::server, "HTTP_500", serverMessage,
                 {}, 500},
        HttpCase{"bad_certificate_with_200_code", response(Category::badCertificate, 200, R"({"code":"VALIDATION_ERROR"})"),
                 Kind::validation, "VALIDATION_ERROR", validationMessage, {}, 200}),
    [](const ::testing::TestParamInfo<HttpCase> &info) { return std::string(info.param.name); });

} // namespace

// Asks whether a failure was a time-out and whether a read that met it counts as transient.
// Neither answer follows from the kind alone, so the cases vary kind, code and status separately.
TEST(ApiFailureQuestions, TimeoutsAndTransientReads)
{
    // These inputs have no Retry-After header, so the clock passed here does not affect the
    // answers.
    const auto mapped = [](HttpFailure failure) { return ApiFailure::fromHttp(failure, now); };
    const ApiFailure timeout = mapped(network(Category::receiveTimeout));
    EXPECT_TRUE(timeout.isTimeout());
    EXPECT_TRUE(timeout.isTransientReadFailure());

    // Same kind, offline, as the time-out above, yet not a time-out: isTimeout has to look past
    // the kind.
    EXPECT_FALSE(mapped(network(Category::connectionError)).isTimeout());
    EXPECT_TRUE(mapped(network(Category::connectionError)).isTransientReadFailure());
    EXPECT_TRUE(mapped(rejected(408)).isTimeout());
    EXPECT_TRUE(mapped(rejected(408)).isTransientReadFailure()); // kind unknown, but a time-out
    // From here the kind is enough: rateLimited and server failures are transient when no upgrade
    // is asked for.
    EXPECT_TRUE(mapped(rejected(429)).isTransientReadFailure());
    EXPECT_TRUE(mapped(rejected(503)).isTransientReadFailure());
    EXPECT_FALSE(mapped(rejected(404)).isTransientReadFailure());
    // A 400 and a 408 are both of kind unknown, so this line and the 408 one together show that
    // unknown is not transient by itself.
    EXPECT_FALSE(mapped(rejected(400)).isTransientReadFailure());
    EXPECT_FALSE(mapped(rejected(426)).isTransientReadFailure());

    // A server-kind failure stays non-transient when it asks for a client upgrade.
    const ApiFailure sceneUpgrade =
        mapped(rejected(503, R"({"code":"SCENE_LAYOUT_CLIENT_UPGRADE_REQUIRED"})"));
    // Pins the kind first, so that the next line can only be explained by the code: a bare 503 of
    // the same kind was transient above.
    EXPECT_EQ(sceneUpgrade.kind(), Kind::server);
    EXPECT_FALSE(sceneUpgrade.isTransientReadFailure());
    // Built directly because fromHttp maps a 426 response to validation. An offline failure would
    // otherwise be transient, so this shows that the status 426 alone is enough to rule that out.
    const ApiFailure offline426(Kind::offline, "X", "m", {.status = 426});
    EXPECT_FALSE(offline426.isTransientReadFailure());
}

// The kind is validation in every row, so only the code can make the difference.
TEST(ApiFailureQuestions, SceneMutationTypeByCode)
{
    // Several codes share one type, such as both conflict codes for sceneVersionConflict. The
    // match is exact: the plain CLIENT_UPGRADE_REQUIRED and the lower-case spelling yield no type,
    // although the first does make fromHttp choose validation.
    const std::vector<std::pair<const char *, std::optional<SceneMutationFailureType>>> rows{
        {"IDEMPOTENCY_CONFLICT", SceneMutationFailureType::idempotencyConflict},
        {"SCENE_VERSION_CONFLICT", SceneMutationFailureType::sceneVersionConflict},
        {"SCENE_WORLD_REVISION_CONFLICT", SceneMutationFailureType::sceneVersionConflict},
        {"CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED", SceneMutationFailureType::clientUpgradeRequired},
        {"SCENE_LAYOUT_CLIENT_UPGRADE_REQUIRED", SceneMutationFailureType::clientUpgradeRequired},
        {"SCENE_WORLD_TRANSFORM_UPGRADE_REQUIRED", SceneMutationFailureType::clientUpgradeRequired},
        {"CLIENT_UPGRADE_REQUIRED", std::nullopt},
        {"IDEMPOTENCY_KEY_INVALID", std::nullopt},
        {"scene_version_conflict", std::nullopt},
    };
    // The streamed code names the failing row, which the line number alone could not tell inside a
    // loop.
    for (const auto &[code, type] : rows)
        EXPECT_EQ(ApiFailure(Kind::validation, code, "m").sceneMutationType(), type) << code;
    EXPECT_EQ(toString(SceneMutationFailureType::sceneVersionConflict),
              "SceneMutationFailureType.sceneVersionConflict");
}

// Looks texts up by code alone, without kind or status. Codes it does not know, including wrongly
// cased ones, get the general message, so raw server text never takes their place.
TEST(ApiFailureMessages, SafeCodeMessage)
{
    EXPECT_EQ(ApiFailure::safeCodeMessage("VOICE_ROOM_FULL"), "语音房暂时已满，请稍后重试。");
    EXPECT_EQ(ApiFailure::safeCodeMessage("LAST_OWNER_REQUIRED"), "请先指定另一位岛主，再执行这次操作。");
    EXPECT_EQ(ApiFailure::safeCodeMessage("AUTH_CONTEXT_CHANGED"), "登录账号已切换，这次请求已取消，请重试。");
    EXPECT_EQ(ApiFailure::safeCodeMessage("API_TIMEOUT"), timeoutMessage);
    EXPECT_EQ(ApiFailure::safeCodeMessage("SOMETHING_NEW"), unknownMessage);
    EXPECT_EQ(ApiFailure::safeCodeMessage("voice_room_full"), unknownMessage);
    // Client codes whose kind has another fallback still have their own message.
    EXPECT_EQ(ApiFailure::safeCodeMessage("API_OFFLINE"), unknownMessage);
}

// Covers the printed form, withMessage, the enum names and the constructor's one refusal shown
// here, an empty code.
TEST(ApiFailureValue, TextFormsAndCopies)
{
    // The message differs from the table's text for this code, which shows that the constructor
    // keeps what it is given and looks nothing up.
    const ApiFailure failure(Kind::unknown, "SCENE_VERSION_CONFLICT", "场景已变化",
                             {.requestId = QStringLiteral("req_9"), .status = 409, .retryAfter = 30s});
    // The 30 s wait is set but does not appear in the text. An absent status is printed as null,
    // whereas an absent request id is left out, as the API_OFFLINE line below shows.
    EXPECT_EQ(failure.toString(), "ApiFailure(SCENE_VERSION_CONFLICT status=409 requestId=req_9): 场景已变化");
    EXPECT_EQ(QString::fromUtf8(failure.what()), failure.toString());
    EXPECT_EQ(ApiFailure(Kind::offline, "API_OFFLINE", "m").toString(), "ApiFailure(API_OFFLINE status=null): m");

    // Gives a new failure with only the message changed. The other five values are checked one by
    // one, so a field forgotten in the copy is noticed.
    const ApiFailure replaced = failure.withMessage("新的说明");
    EXPECT_EQ(replaced.message(), "新的说明");
    EXPECT_EQ(replaced.kind(), Kind::unknown);
    EXPECT_EQ(replaced.code(), "SCENE_VERSION_CONFLICT");
    EXPECT_EQ(replaced.requestId(), "req_9");
    EXPECT_EQ(replaced.status(), 409);
    EXPECT_EQ(replaced.retryAfter(), 30s);

    EXPECT_EQ(toString(Kind::offline), "ApiFailureKind.offline");
    EXPECT_EQ(toString(Kind::invalidResponse), "ApiFailureKind.invalidResponse");
    EXPECT_EQ(toString(Kind::unknown), "ApiFailureKind.unknown");
    // Guards the order of the enumerators, which the name checks above would not notice if it
    // changed.
    EXPECT_LT(static_cast<int>(Kind::offline), static_cast<int>(Kind::unknown));

    // A failure without a code cannot exist, which is why the mapping must replace an empty code
    // from a body, as the code_empty row does with HTTP_400.
    EXPECT_THROW(ApiFailure(Kind::unknown, "", "m"), StateError);
}

// Callers may catch the failure as a plain std::exception and still get at its details.
TEST(ApiFailureValue, IsThrownAndCaughtAsAnException)
{
    try {
        throw ApiFailure::fromHttp(network(Category::connectionError), now);
    } catch (const std::exception &error) {
        // The handler takes a reference, so the object keeps its real type. Caught by value it
        // would be sliced, and this cast would give null.
        const auto *failure = dynamic_cast<const ApiFailure *>(&error);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->code(), "API_OFFLINE");
    }
}
