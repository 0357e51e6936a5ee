/*
 * Turns a failed HTTP exchange into an ApiFailure and answers questions about it. fromHttp first
 * decides between an unreadable response, an answer of the server and a broken connection. For an
 * answer, fromResponse takes the code from the body or builds one from the status, derives the
 * kind from both and looks up the text by code, with the kind's text as the fallback. A
 * Retry-After header is read on the way and can add a wait to the message. The queries near the
 * end work from the stored kind, code and status.
 */
#include "core/network/api_failure.h"
#include "core/network/api_failure_user_message.h"

#include "core/network/http_failure.h"
#include "shared/errors/state_error.h"
#include "shared/json/json_readers.h"

#include <QHash>
#include <QTimeZone>

#include <array>
#include <limits>

namespace {

// Shared by the constructor, which passes it to what(), and by toString(), so both give the same
// text. A missing status is written as "null", while a missing request id leaves its part out.
QString textForm(const QString &code, const QString &message, const ApiFailure::Details &details)
{
    QString text = QStringLiteral("ApiFailure(") + code + QStringLiteral(" status=")
                   + (details.status ? QString::number(*details.status) : QStringLiteral("null"));
    if (details.requestId)
        text += QStringLiteral(" requestId=") + *details.requestId;
    return text + QStringLiteral("): ") + message;
}

// Safe messages by exact, case-sensitive code.
const QHash<QString, QString> &codeMessages()
{
    // Built once, on the first call, and shared by later lookups. Texts that serve several codes
    // are named first, so those codes cannot drift apart.
    static const QHash<QString, QString> messages = [] {
        const QString idempotencyIncomplete = QStringLiteral(
            "操作信息不完整，请刷新后重新预览，再由你确认提交。请勿直接重复发送上一次请求。");
        const QString sceneUpgrade = QStringLiteral("当前客户端版本不支持新的场景编辑，请更新后重试。");
        const QString voiceRoomGone = QStringLiteral("这间语音房已关闭或暂时不可用。");
        const QString lastOwner = QStringLiteral("请先指定另一位岛主，再执行这次操作。");
        const QString mediaMismatch = QStringLiteral("媒体文件内容与所选格式不一致，请重新选择文件。");
        const QString mediaInspection = QStringLiteral("媒体安全校验暂时不可用，请稍后重试。");
        const QString signInFirst = QStringLiteral("请先登录后再试。");
        const QString timeout = QStringLiteral("连接等待时间较长，请稍后重试；已提交的操作请先确认结果。");
        return QHash<QString, QString>{
            // Voice rooms, sharing and ownership
            {QStringLiteral("VOICE_ROOM_PASSWORD_REQUIRED"), QStringLiteral("这间语音房需要密码，请输入后再加入。")},
            {QStringLiteral("VOICE_ROOM_INVALID_PASSWORD"), QStringLiteral("语音房密码不正确，请检查后重试。")},
            {QStringLiteral("VOICE_ROOM_FULL"), QStringLiteral("语音房暂时已满，请稍后重试。")},
            {QStringLiteral("VOICE_ROOM_STATE_CONFLICT"), QStringLiteral("语音房状态已变化，请刷新后重试。")},
            {QStringLiteral("VOICE_ROOM_CLOSED"), voiceRoomGone},
            {QStringLiteral("VOICE_ROOM_NOT_FOUND"), voiceRoomGone},
            {QStringLiteral("VOICE_ROOM_SESSION_SUPERSEDED"), QStringLiteral("语音已在另一处连接，请重新确认当前房间。")},
            {QStringLiteral("ISLAND_SHARE_LINK_CAPACITY_EXCEEDED"),
             QStringLiteral("分享链接可用名额已满，请联系岛主获取新的邀请。")},
            {QStringLiteral("LAST_OWNER_CANNOT_LEAVE"), lastOwner},
            {QStringLiteral("LAST_OWNER_REQUIRED"), lastOwner},
            // Scene, idempotency and realtime
            {QStringLiteral("IDEMPOTENCY_KEY_REQUIRED"), idempotencyIncomplete},
            {QStringLiteral("IDEMPOTENCY_KEY_INVALID"), idempotencyIncomplete},
            {QStringLiteral("IDEMPOTENCY_CONFLICT"), QStringLiteral("这次操作内容已经变化，请重新发起。")},
            {QStringLiteral("SCENE_VERSION_CONFLICT"), QStringLiteral("场景已发生变化，已刷新，请重新预览后再操作。")},
            {QStringLiteral("SCENE_WORLD_REVISION_CONFLICT"),
             QStringLiteral("世界布局已发生变化，已刷新，请重新预览后再操作。")},
            {QStringLiteral("CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED"), sceneUpgrade},
            {QStringLiteral("SCENE_LAYOUT_CLIENT_UPGRADE_REQUIRED"), sceneUpgrade},
            {QStringLiteral("SCENE_WORLD_TRANSFORM_UPGRADE_REQUIRED"), QStringLiteral("岛屿场景需要更新，请刷新后重试。")},
            {QStringLiteral("SCENE_BUNDLE_BUDGET_EXCEEDED"),
             QStringLiteral("岛上内容过多，暂时无法完整加载。已加载的内容可继续查看；恢复前请先浏览，暂不提交编辑。")},
            {QStringLiteral("SCENE_PREPARATION_BUSY"), QStringLiteral("场景正在准备，请稍后重试。")},
            {QStringLiteral("SCENE_PREPARATION_UNAVAILABLE"), QStringLiteral("场景准备暂时不可用，请稍后重试。")},
            {QStringLiteral("REALTIME_CONNECTION_LIMITED"), QStringLiteral("当前连接较多，请关闭重复页面后重试。")},
            // Island co-presence connection
            {QStringLiteral("SESSION_NOT_JOINED"), QStringLiteral("共在连接尚未加入当前岛屿，请手动重新连接。")},
            {QStringLiteral("SESSION_RATE_LIMITED"), QStringLiteral("共在操作过于频繁，请稍后再试。")},
            {QStringLiteral("SESSION_BAD_PAYLOAD"), QStringLiteral("这次共在操作未被接收，请刷新后再试。")},
            {QStringLiteral("SESSION_CONTROL_NOT_HELD"), QStringLiteral("当前没有移动控制权，请先确认当前岛屿连接。")},
            {QStringLiteral("SESSION_CONNECT_FAILED"), QStringLiteral("共在连接暂时不可用，请检查网络后手动重新连接。")},
            {QStringLiteral("SESSION_AUTH_UNAVAILABLE"), QStringLiteral("共在登录凭证不可用，请重新登录后再连接。")},
            // Media uploads
            {QStringLiteral("MEDIA_UPLOAD_CONTENT_MISMATCH"), mediaMismatch},
            {QStringLiteral("MEDIA_UPLOAD_MIME_MISMATCH"), mediaMismatch},
            {QStringLiteral("MEDIA_UPLOAD_SIZE_MISMATCH"), QStringLiteral("文件在上传期间发生了变化，请重新选择文件。")},
            {QStringLiteral("MEDIA_INSPECTION_BUSY"), QStringLiteral("服务器正在校验其他媒体，请稍后重试。")},
            {QStringLiteral("MEDIA_INSPECTION_UNAVAILABLE"), mediaInspection},
            {QStringLiteral("MEDIA_STORAGE_UNAVAILABLE"), mediaInspection},
            {QStringLiteral("MEDIA_COMPLETE_RETRY_TOO_SOON"), QStringLiteral("正在确认上传结果，请稍后重试。")},
            {QStringLiteral("MEDIA_ASSET_FAILED"), QStringLiteral("这次媒体上传未通过校验，请重新选择文件上传。")},
            {QStringLiteral("MEDIA_COMPLETE_ATTEMPTS_EXCEEDED"), QStringLiteral("这次上传确认次数较多，请重新选择文件上传。")},
            {QStringLiteral("MEDIA_COMPLETE_GATE_UNAVAILABLE"), QStringLiteral("暂时无法确认上传结果，请稍后重试。")},
            {QStringLiteral("MEDIA_ASSET_FORBIDDEN"), QStringLiteral("你暂时没有读取或完成这次上传的权限。")},
            {QStringLiteral("MEDIA_ASSET_NOT_FOUND"), QStringLiteral("这次上传已移除或暂时不可用。")},
            // Sign-in, timing and general codes
            {QStringLiteral("UNAUTHENTICATED"), signInFirst},
            {QStringLiteral("NO_STORED_SESSION"), signInFirst},
            {QStringLiteral("FORBIDDEN"), QStringLiteral("你暂时没有进行这项操作的权限。")},
            {QStringLiteral("AUTH_CONTEXT_CHANGED"), QStringLiteral("登录账号已切换，这次请求已取消，请重试。")},
            {QStringLiteral("AUTH_SESSION_EXPIRED"), QStringLiteral("登录状态已失效，请重新登录。")},
            {QStringLiteral("AUTH_REQUEST_RETRY_REQUIRED"), QStringLiteral("登录状态已刷新，请重新执行这次操作。")},
            {QStringLiteral("HTTP_408"), timeout},
            {QStringLiteral("API_TIMEOUT"), timeout},
            {QStringLiteral("CLIENT_UPGRADE_REQUIRED"), QStringLiteral("当前版本需要更新后才能继续使用 Vantrel。")},
            {QStringLiteral("VALIDATION_ERROR"), QStringLiteral("填写的信息不符合要求，请检查后重试。")},
            {QStringLiteral("RATE_LIMITED"), QStringLiteral("操作太频繁，请稍后重试。")},
        };
    }();
    return messages;
}

// The fallback text for a code without an entry in the table. The switch has no default, so a
// compiler can warn when a new kind is left out; unknown leaves the switch and gets the general
// text below.
QString kindMessage(ApiFailureKind kind)
{
    switch (kind) {
    case ApiFailureKind::offline:
        return QStringLiteral("暂时无法连接，请检查网络后重试。");
    case ApiFailureKind::unauthenticated:
        return QStringLiteral("登录状态已失效，请重新登录。");
    case ApiFailureKind::forbidden:
        return QStringLiteral("你暂时没有进行这项操作的权限。");
    case ApiFailureKind::notFound:
        return QStringLiteral("内容已移除或暂时不可用，请刷新后重试。");
    case ApiFailureKind::validation:
        return QStringLiteral("填写的信息不符合要求，请检查后重试。");
    case ApiFailureKind::rateLimited:
        return QStringLiteral("操作太频繁，请稍后重试。");
    case ApiFailureKind::server:
        return QStringLiteral("服务暂时不可用，请稍后重试。");
    case ApiFailureKind::invalidResponse:
        return QStringLiteral("暂时无法读取服务返回的内容，请稍后重试。");
    case ApiFailureKind::unknown:
        break;
    }
    return QStringLiteral("这次操作暂时未能完成，请稍后重试。");
}

// The code decides before the kind. For example, "HTTP_404" has no entry, so kind notFound
// supplies the text, while "HTTP_408" has its own entry and gets the time-out text although its
// kind is unknown.
QString safeMessageFor(const QString &code, ApiFailureKind kind)
{
    const auto &messages = codeMessages();
    const auto found = messages.constFind(code);
    return found == messages.constEnd() ? kindMessage(kind) : *found;
}

// The first match wins, so the order matters: a 401 is unauthenticated whatever code came with it.
ApiFailureKind kindFor(int status, const QString &code)
{
    if (status == 401)
        return ApiFailureKind::unauthenticated;
    if (status == 403)
        return ApiFailureKind::forbidden;
    if (status == 404)
        return ApiFailureKind::notFound;
    // Tested before 429 and the 5xx range, so a 500 that carries VALIDATION_ERROR is a validation
    // failure and not a server failure.
    if (status == 422 || status == 426 || code == u"VALIDATION_ERROR" || code == u"CLIENT_UPGRADE_REQUIRED")
        return ApiFailureKind::validation;
    if (status == 429)
        return ApiFailureKind::rateLimited;
    if (status >= 500)
        return ApiFailureKind::server;
    // Statuses such as 400, 408 and 409 end here unless their code matched above. isTimeout and
    // sceneMutationType then tell them apart by status or code, not by kind.
    return ApiFailureKind::unknown;
}

// Used by fromHttp to tell a broken connection from an answer. An unknown category counts as a
// network failure, so it is reported as offline unless the server sent an error code.
bool isNetworkCategory(HttpFailureCategory category)
{
    switch (category) {
    case HttpFailureCategory::connectionTimeout:
    case HttpFailureCategory::sendTimeout:
    case HttpFailureCategory::receiveTimeout:
    case HttpFailureCategory::connectionError:
    case HttpFailureCategory::unknown:
        return true;
    case HttpFailureCategory::badCertificate:
    case HttpFailureCategory::badResponse:
    case HttpFailureCategory::invalidResponse:
    case HttpFailureCategory::cancelled:
        break;
    }
    return false;
}

// A subset of the network categories; it selects API_TIMEOUT in place of API_OFFLINE, and
// isTimeout relies on that code later.
bool isTimeoutCategory(HttpFailureCategory category)
{
    return category == HttpFailureCategory::connectionTimeout
           || category == HttpFailureCategory::sendTimeout
           || category == HttpFailureCategory::receiveTimeout;
}

// The caller must pass digits only, and at least one: other characters are not checked here, and
// an empty text would give 0.
std::optional<qint64> parseDecimalSeconds(QByteArrayView digits)
{
    qint64 value = 0;
    for (const char c : digits) {
        const int digit = c - '0';
        // Checks the range before multiplying, since signed overflow is undefined. With the value
        // 922337203685477580 a next digit 7 still fits, as it gives exactly the qint64 maximum,
        // while 8 is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt; // too large to parse counts as no number
        value = value * 10 + digit;
    }
    return value;
}

// "Mon, 02 Mar 2026 10:00:00 GMT": the fixed IMF-fixdate form, nothing looser. The named weekday
// must be the date's, and the fields must name a real instant.
std::optional<QDateTime> parseHttpDate(QByteArrayView text)
{
    static constexpr std::array<const char *, 7> weekdays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<const char *, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length check comes first because the reads below use fixed offsets up to the end of the
    // 29 characters.
    if (text.size() != 29)
        return std::nullopt;
    // Accepts exactly the given number of digits; a sign or a space inside the field refuses the
    // date.
    const auto number = [&](qsizetype at, qsizetype length) -> std::optional<int> {
        int value = 0;
        for (qsizetype i = at; i < at + length; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // Gives the zero-based place of the three-letter name at the offset, matched case-sensitively,
    // or -1.
    const auto indexOf = [&](const auto &names, qsizetype at) -> int {
        for (size_t i = 0; i < names.size(); ++i) {
            if (text.sliced(at, 3) == QByteArrayView(names[i]))
                return static_cast<int>(i);
        }
        return -1;
    };
    // The offsets follow the fixed form: weekday at 0, day at 5, month at 8, year at 12, then
    // hour, minute and second at 17, 20 and 23. The separators between them are checked in the
    // condition below.
    const int weekday = indexOf(weekdays, 0);
    const int month = indexOf(months, 8);
    const auto day = number(5, 2);
    const auto year = number(12, 4);
    const auto hour = number(17, 2);
    const auto minute = number(20, 2);
    const auto second = number(23, 2);
    if (weekday < 0 || month < 0 || !day || !year || !hour || !minute || !second
        || text.sliced(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' '
        || text[19] != ':' || text[22] != ':' || text.sliced(25) != " GMT")
        return std::nullopt;
    // The month index starts at 0 and QDate counts from 1, so "Mar" goes from 2 to 3.
    const QDate date(*year, month + 1, *day);
    const QTime time(*hour, *minute, *second);
    // Qt numbers Monday as 1, hence the added 1. 2 March 2026 is a Monday, so "Mon" with index 0
    // matches and "Tue" would be refused. Impossible fields such as 31 Feb or second 60 fail the
    // validity checks.
    if (!date.isValid() || !time.isValid() || date.dayOfWeek() != weekday + 1)
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

// Reads both forms of the header, a number of seconds or a date measured from now. The result is
// between 1 and 3600 seconds; anything unreadable, zero or already past gives no value.
std::optional<std::chrono::seconds> parseRetryAfter(const QByteArray &header, const QDateTime &now)
{
    const QByteArray value = header.trimmed();
    // std::all_of is true for an empty range, so the empty header has to be excluded separately.
    const bool allDigits = !value.isEmpty()
                           && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A number too large for qint64 also goes on to the date parser, which refuses it because it
    // has no weekday name.
    std::optional<qint64> seconds = allDigits ? parseDecimalSeconds(value) : std::nullopt;
    if (!seconds) {
        const auto instant = parseHttpDate(value);
        if (!instant)
            return std::nullopt;
        const qint64 millis = now.msecsTo(*instant);
        if (millis <= 0)
            return std::nullopt;
        // Rounding up keeps the wait from ending before the named instant: 1500 ms becomes 2
        // seconds.
        seconds = (millis + 999) / 1000; // rounded up
    }
    // Only a header of zero seconds is stopped here, since the date branch yields at least 1.
    if (*seconds < 1)
        return std::nullopt;
    // The cap is applied to the plain number, so a header of 7200 gives 3600.
    return std::chrono::seconds(std::min<qint64>(*seconds, 3600));
}

// Builds the failure from an answer of the server. The text comes from the code or the kind; a
// message in the body is not read.
ApiFailure fromResponse(const HttpFailureResponse &response, const QDateTime &now)
{
    // A body that is not a JSON object is treated as an empty one, so the reads below need no
    // separate case. It is static because body may refer to it.
    static const Json noBody = Json::object();
    const Json &body = response.body.is_object() ? response.body : noBody;
    const int status = response.status;

    // Without a usable code the status makes one: a 502 with an HTML page becomes "HTTP_502", then
    // kind server and that kind's text.
    const QString code = wire::optionalString(wire::field(body, "code"))
                             .value_or(QStringLiteral("HTTP_") + QString::number(status));
    const ApiFailureKind kind = kindFor(status, code);
    QString message = safeMessageFor(code, kind);

    ApiFailure::Details details;
    details.status = status;
    details.requestId = wire::optionalString(wire::field(body, "requestId"));
    // Several Retry-After headers are ambiguous, so the value is used only when exactly one came.
    if (const auto values = response.headerValues("retry-after"); values.size() == 1)
        details.retryAfter = parseRetryAfter(values.front(), now);
    // The wait is added to the text for 429 and 503 only; with other statuses it is still kept in
    // the details. A 429 with the header "30" gets the rate-limit text followed by a sentence
    // naming 30 seconds.
    if (details.retryAfter && (status == 429 || status == 503))
        message += QStringLiteral(" 请在 ") + QString::number(details.retryAfter->count())
                   + QStringLiteral(" 秒后手动重试。");

    // Sign-in prompts stand alone, without a retry hint.
    if (code == u"NO_STORED_SESSION" || code == u"AUTH_SESSION_EXPIRED")
        message = codeMessages().value(code);
    return ApiFailure(kind, code, message, std::move(details));
}

} // namespace

QString toString(ApiFailureKind kind)
{
    // Indexed by the enum's numeric value, so the names must stand in its declaration order. A new
    // kind needs its name at the same place here, or later kinds print the wrong name.
    static constexpr std::array<const char *, 9> names{"offline", "unauthenticated", "forbidden",
                                                       "notFound", "validation", "rateLimited",
                                                       "server", "invalidResponse", "unknown"};
    return QStringLiteral("ApiFailureKind.") + QLatin1String(names[static_cast<size_t>(kind)]);
}

// The base class is initialised before the members, so textForm still sees the code and message
// before they are moved.
ApiFailure::ApiFailure(ApiFailureKind kind, QString code, QString message, Details details)
    : std::runtime_error(textForm(code, message, details).toStdString()),
      _kind(kind),
      _code(std::move(code)),
      _message(std::move(message)),
      _details(std::move(details))
{
    // Checks the member because the parameter has been moved from by now.
    if (_code.isEmpty())
        throw StateError("ApiFailure needs a code.");
}

// Three outcomes in order: an unreadable response, an answer of the server, and otherwise a
// connection failure of kind offline. The first and the last carry no status, request id or wait.
ApiFailure ApiFailure::fromHttp(const HttpFailure &failure, const QDateTime &now)
{
    if (failure.category == HttpFailureCategory::invalidResponse) {
        // Refused before its body was read: there is no server code to go by.
        const QString code = QStringLiteral("INVALID_API_RESPONSE");
        return ApiFailure(ApiFailureKind::invalidResponse, code, safeMessageFor(code, ApiFailureKind::invalidResponse));
    }
    if (failure.response) {
        const Json &body = failure.response->body;
        // An error status with a code in the body proves that the server answered, even when the
        // exchange then broke off.
        const bool carriesServerCode = failure.response->status >= 400 && body.is_object()
                                       && wire::optionalString(wire::field(body, "code")).has_value();
        // A receive time-out after a 409 with a code is therefore reported as that 409, but one
        // after a 200 falls through to API_TIMEOUT.
        if (!isNetworkCategory(failure.category) || carriesServerCode)
            return fromResponse(*failure.response, now);
    }
    // A failure without a response also ends here when its category is not a network one, for
    // example a bad certificate, which becomes API_OFFLINE.
    const QString code = isTimeoutCategory(failure.category) ? QStringLiteral("API_TIMEOUT")
                                                             : QStringLiteral("API_OFFLINE");
    return ApiFailure(ApiFailureKind::offline, code, safeMessageFor(code, ApiFailureKind::offline));
}

QString ApiFailure::safeCodeMessage(const QString &code)
{
    // No kind is derived from the code, so "HTTP_404" gives the general text here and not the one
    // for missing content.
    return safeMessageFor(code, ApiFailureKind::unknown);
}

ApiFailure ApiFailure::withMessage(QString message) const
{
    // Goes through the constructor, so what() and toString() of the copy carry the new message
    // too.
    return ApiFailure(_kind, _code, std::move(message), _details);
}

bool ApiFailure::isTimeout() const
{
    // A 408 from the server usually keeps its own code and kind unknown, which is why the status
    // is checked as well.
    return _code == u"API_TIMEOUT" || _details.status == 408;
}

bool ApiFailure::isTransientReadFailure() const
{
    // Must come before the kind test: a 503 with an upgrade code has kind server and would
    // otherwise count as passing, although repeating the read cannot help an outdated client.
    if (_details.status == 426 || sceneMutationType() == SceneMutationFailureType::clientUpgradeRequired)
        return false;
    return _kind == ApiFailureKind::offline || _kind == ApiFailureKind::rateLimited
           || _kind == ApiFailureKind::server || isTimeout();
}

// Goes by the code alone, whatever the status or kind. Codes that call for the same reaction share
// a type, and an empty result means the failure is not one of these scene conflicts or upgrades.
std::optional<SceneMutationFailureType> ApiFailure::sceneMutationType() const
{
    if (_code == u"IDEMPOTENCY_CONFLICT")
        return SceneMutationFailureType::idempotencyConflict;
    if (_code == u"SCENE_VERSION_CONFLICT" || _code == u"SCENE_WORLD_REVISION_CONFLICT")
        return SceneMutationFailureType::sceneVersionConflict;
    if (_code == u"CLIENT_SCENE_CONTRACT_UPGRADE_REQUIRED" || _code == u"SCENE_LAYOUT_CLIENT_UPGRADE_REQUIRED"
        || _code == u"SCENE_WORLD_TRANSFORM_UPGRADE_REQUIRED")
        return SceneMutationFailureType::clientUpgradeRequired;
    return std::nullopt;
}

QString ApiFailure::toString() const
{
    return textForm(_code, _message, _details);
}

QString apiFailureUserMessage(const ApiFailure &failure)
{
    // The kind decides, so for invalidResponse even a text set through withMessage is replaced.
    return failure.kind() == ApiFailureKind::invalidResponse ? kindMessage(failure.kind()) : failure.message();
}
