/*
 * Talks to the Supabase auth endpoints over its own HTTP transport and reports problems as
 * ApiFailure values. Each call first checks that hosted auth is enabled, builds a JSON body and
 * sends it through post(), which turns transport errors into failures by way of failureFrom().
 * Sign-in, sign-up and refresh then pass the reply to resultFrom(), whose format errors become one
 * invalid-response failure. Base address, redirect target and default headers are fixed in the
 * constructor, so a changed configuration needs a new object.
 */
#include "features/session/data/datasources/supabase_auth_remote_data_source.h"

#include "base/async/outcome.h"
#include "core/network/api_failure.h"
#include "core/network/http_transport.h"
#include "core/network/http_transport_error.h"
#include "shared/errors/format_error.h"
#include "shared/text/whole_text_pattern.h"

#include <QUrl>

#include <algorithm>

namespace {

constexpr async::Millis kConnectTimeout{8000};
constexpr async::Millis kReceiveTimeout{12000};

bool isNonEmptyString(const Json &value)
{
    // The type test must come first, because get_ref() throws when the JSON value is not a string.
    // The reference avoids copying the text just to test it.
    return value.is_string() && !value.get_ref<const std::string &>().empty();
}

// Missing key, wrong type, empty text and a non-object parent all give nullopt, so callers can
// probe a reply of unknown shape without handling exceptions.
std::optional<QString> nonEmptyString(const Json &object, const char *key)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto found = object.find(key);
    if (found == object.end() || !isNonEmptyString(*found)) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

// Callers have already found the access token. The refresh token may be absent and then stays
// nullopt, which is not treated as an error.
HostedAuthResultDto sessionFrom(const Json &object)
{
    return HostedAuthResultDto{nonEmptyString(object, "access_token"), nonEmptyString(object, "refresh_token"), false};
}

// Lets a service code through only in a plain form, after trimming: " weak_password " becomes
// "weak_password", while "bad code!" or no code at all gives the fallback.
QString safeHostedAuthCode(const std::optional<QString> &raw)
{
    static const WholeTextPattern pattern(u"[a-zA-Z0-9_.-]{1,80}");
    if (raw) {
        const QString trimmed = raw->trimmed();
        if (pattern.matches(trimmed)) {
            return trimmed;
        }
    }
    return QStringLiteral("HOSTED_AUTH_FAILED");
}

// Picks the text from the code first and the status second, so the order of the tests matters. A
// 400 with "email_not_confirmed" asks for verification instead of giving the general 400 text, and
// a 429 wins over whatever the code says.
QString safeHostedAuthMessage(const QString &code, std::optional<int> status)
{
    const QString lower = code.toLower();
    const auto contains = [&lower](const char *part) { return lower.contains(QLatin1String(part)); };
    if (status == 429 || contains("rate")) {
        return QStringLiteral("操作太频繁，请稍后重试。");
    }
    if (contains("email_not_confirmed") || contains("email_not_verified")) {
        return QStringLiteral("请先完成邮箱验证。");
    }
    if (contains("invalid_credentials") || contains("invalid_grant") || contains("invalid_login")) {
        return QStringLiteral("邮箱或密码不正确。");
    }
    if (contains("user_already") || contains("email_exists")) {
        return QStringLiteral("这个邮箱已经注册，请直接登录。");
    }
    // Has to stand before the general "password" test, which would also match this code and hide
    // the more exact message.
    if (lower == QLatin1String("same_password")) {
        return QStringLiteral("新密码不能与当前密码相同。");
    }
    if (contains("password")) {
        return QStringLiteral("密码不符合账号安全要求。");
    }
    if (status == 400 || status == 401) {
        return QStringLiteral("邮箱或密码不正确，或邮箱尚未验证。");
    }
    if (status == 422) {
        return QStringLiteral("账号信息格式不正确。");
    }
    return QStringLiteral("正式账号服务暂时不可用，请稍后重试。");
}

// Looks at the status alone: 403 gives unauthenticated, 503 gives server, 404 gives unknown. The
// code has no influence on the kind.
ApiFailureKind kindForStatus(std::optional<int> status)
{
    if (!status) {
        return ApiFailureKind::unknown;
    }
    switch (*status) {
    case 400:
    case 401:
    case 403:
        return ApiFailureKind::unauthenticated;
    case 422:
        return ApiFailureKind::validation;
    case 429:
        return ApiFailureKind::rateLimited;
    default:
        return *status >= 500 ? ApiFailureKind::server : ApiFailureKind::unknown;
    }
}

// Reads the first header value as whole seconds. "120" gives 120 s, "7200" is cut to 3600 s, and
// "0", a negative number or the HTTP date form gives nullopt.
std::optional<std::chrono::seconds> retryAfter(const HttpFailureResponse &response)
{
    const QList<QByteArray> values = response.headerValues("retry-after");
    if (values.isEmpty()) {
        return std::nullopt;
    }
    QByteArray text = values.first();
    text.replace(' ', "").replace('\t', "");
    bool ok = false;
    const qlonglong seconds = text.toLongLong(&ok);
    if (!ok || seconds < 1) {
        return std::nullopt;
    }
    return std::chrono::seconds(std::clamp<qlonglong>(seconds, 1, 3600));
}

// The flag changes just the wording, sign-up or sign-in; kind and code are the same, so callers
// can test for one code.
ApiFailure notConfigured(bool signUp)
{
    return ApiFailure(ApiFailureKind::validation, QStringLiteral("HOSTED_AUTH_NOT_CONFIGURED"),
                      signUp ? QStringLiteral("正式注册尚未配置。") : QStringLiteral("正式登入尚未配置。"));
}

ApiFailure invalidHostedAuthResponse()
{
    return ApiFailure(ApiFailureKind::invalidResponse, QStringLiteral("INVALID_HOSTED_AUTH_RESPONSE"),
                      QStringLiteral("正式账号服务返回了无法识别的结果。"));
}

} // namespace

QString toString(HostedAuthSignOutScope scope)
{
    return scope == HostedAuthSignOutScope::global ? QStringLiteral("HostedAuthSignOutScope.global")
                                                   : QStringLiteral("HostedAuthSignOutScope.local");
}

SupabaseAuthRemoteDataSource::SupabaseAuthRemoteDataSource(const AppConfig &config,
                                                           std::shared_ptr<async::Scheduler> scheduler)
    : _enabled(config.supabaseAuthEnabled()), _redirectUrl(config.authRedirectUrl.trimmed()),
      _baseUrl(config.supabaseUrl.trimmed())
{
    // The endpoint paths begin with a slash, so trailing ones are removed here to avoid a doubled
    // slash. The loop handles a base that ends in several.
    while (_baseUrl.endsWith(QLatin1Char('/'))) {
        _baseUrl.chop(1);
    }
    HttpClientOptions options;
    options.connectTimeout = kConnectTimeout;
    options.receiveTimeout = kReceiveTimeout;
    const QByteArray key = config.supabasePublishableKey.toUtf8();
    // The publishable key goes out both as "apikey" and as the default bearer. Calls made for a
    // signed-in user add their own Authorization header in post().
    options.defaultHeaders = {
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
        {"apikey", key},
        {"Authorization", "Bearer " + key},
    };
    // Hosted auth never redirects a credential anywhere.
    options.redirects = HttpRedirectPolicy::none;
    _http = std::make_shared<HttpTransport>(std::move(scheduler), std::move(options));
}

SupabaseAuthRemoteDataSource::~SupabaseAuthRemoteDataSource()
{
    // A running post() holds its own reference to the transport, so destroying this object need
    // not destroy the transport; it is therefore closed explicitly.
    close();
}

void SupabaseAuthRemoteDataSource::close()
{
    _http->close();
}

// Called inside the coroutines, so the exception is stored in the task and reaches the caller when
// the task is awaited. No request has been sent by then.
void SupabaseAuthRemoteDataSource::requireEnabled(bool signUp) const
{
    if (!_enabled) {
        throw notConfigured(signUp);
    }
}

// Appends the query with "?", so the path passed in must not have a query yet. Encoding keeps
// characters of the target from being read as part of the outer query: "a:b" becomes
// "?redirect_to=a%3Ab".
QString SupabaseAuthRemoteDataSource::withRedirect(const QString &path) const
{
    if (_redirectUrl.isEmpty()) {
        return path;
    }
    return path + QStringLiteral("?redirect_to=") + QString::fromLatin1(QUrl::toPercentEncoding(_redirectUrl));
}

// Tries the reply shapes from most to least specific: a token at the top level, a token inside
// "session", then a user without a token, which means the address is still to be confirmed. A
// reply matching none of them throws FormatError, which the callers translate.
HostedAuthResultDto SupabaseAuthRemoteDataSource::resultFrom(const Json &body, bool signUp)
{
    if (!body.is_object()) {
        throw FormatError("Expected Supabase auth response object.");
    }
    if (nonEmptyString(body, "access_token")) {
        return sessionFrom(body);
    }
    const auto session = body.find("session");
    if (session != body.end() && session->is_object() && nonEmptyString(*session, "access_token")) {
        return sessionFrom(*session);
    }
    const auto user = body.find("user");
    if (user != body.end() && user->is_object()) {
        return HostedAuthResultDto::pendingConfirmation();
    }
    // A bare user object at the top level counts as pending confirmation for sign-up only; in a
    // sign-in or refresh reply the same object is an error.
    if (signUp && nonEmptyString(body, "id") && nonEmptyString(body, "email")) {
        return HostedAuthResultDto::pendingConfirmation();
    }
    throw FormatError("Missing Supabase access token.");
}

ApiFailure SupabaseAuthRemoteDataSource::failureFrom(const HttpTransportError &error)
{
    const HttpFailure &failure = error.failure();
    // Without a response there is no status or body to read, so the failure is reported as offline
    // whatever its category.
    if (!failure.response) {
        return ApiFailure(ApiFailureKind::offline, QStringLiteral("HOSTED_AUTH_OFFLINE"),
                          QStringLiteral("暂时连接不到正式登入服务。"));
    }
    // These categories stay offline even when part of a response exists, such as a timeout while
    // receiving, because its status does not describe a finished answer.
    switch (failure.category) {
    case HttpFailureCategory::connectionTimeout:
    case HttpFailureCategory::sendTimeout:
    case HttpFailureCategory::receiveTimeout:
    case HttpFailureCategory::connectionError:
    case HttpFailureCategory::unknown:
        return ApiFailure(ApiFailureKind::offline, QStringLiteral("HOSTED_AUTH_OFFLINE"),
                          QStringLiteral("暂时连接不到正式登入服务。"));
    default:
        break;
    }
    const HttpFailureResponse &response = *failure.response;
    std::optional<QString> raw;
    // The first key with non-empty text wins. In {"code": 422, "error": "invalid_grant"} the
    // numeric code is skipped and "invalid_grant" is used.
    for (const char *key : {"error_code", "code", "error"}) {
        if ((raw = nonEmptyString(response.body, key))) {
            break;
        }
    }
    const QString code = safeHostedAuthCode(raw);
    // A status of zero or less is treated as unknown, which leads kindForStatus() to the unknown
    // kind.
    const std::optional<int> status = response.status > 0 ? std::optional<int>(response.status) : std::nullopt;
    QString message = safeHostedAuthMessage(code, status);
    // These two codes replace the message chosen above, which could otherwise speak of a wrong
    // password. Kind and details still follow the status.
    if (code == QLatin1String("NO_STORED_SESSION")) {
        message = QStringLiteral("请先登录后再试。");
    } else if (code == QLatin1String("AUTH_SESSION_EXPIRED")) {
        message = QStringLiteral("登录状态已失效，请重新登录。");
    }
    ApiFailure::Details details;
    details.status = status;
    details.retryAfter = retryAfter(response);
    return ApiFailure(kindForStatus(status), code, message, details);
}

// The shared path of the calls. Parameters are taken by value because they must survive in the
// coroutine frame until the transport has answered.
QCoro::Task<Json> SupabaseAuthRemoteDataSource::post(QString pathAndQuery, Json body, std::optional<QString> bearer,
                                                     Answer answer, QByteArray method)
{
    auto http = _http;
    HttpRequest request;
    request.method = std::move(method);
    request.url = QUrl(_baseUrl + pathAndQuery);
    if (bearer) {
        request.headers.append({"Authorization", "Bearer " + bearer->toUtf8()});
    }
    // A null body means the request goes out without content or content type, as signOut() does;
    // an empty JSON object would still be sent.
    if (!body.is_null()) {
        request.body = QByteArray::fromStdString(body.dump());
        request.contentType = "application/json";
    }
    // Failure bodies are JSON whatever the call; a success body is not read when it is ignored.
    (void)answer;
    // Transport errors are caught here and rethrown as ApiFailure, so callers do not meet
    // HttpTransportError. Another exception leaves through value().
    auto sent = co_await async::attempt<HttpTransportError>(http->send(std::move(request)));
    if (const HttpTransportError *error = sent.failure()) {
        throw failureFrom(*error);
    }
    co_return std::move(sent).value().body;
}

QCoro::Task<HostedAuthResultDto> SupabaseAuthRemoteDataSource::signInWithPassword(QString email, QString password)
{
    requireEnabled(false);
    Json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
    const Json answer = co_await post(QStringLiteral("/auth/v1/token?grant_type=password"), std::move(body), std::nullopt,
                                      Answer::grant);
    // The try block covers just the reading of the reply; a failure from post() is already an
    // ApiFailure and passes by it.
    try {
        co_return resultFrom(answer, false);
    } catch (const FormatError &) {
        throw invalidHostedAuthResponse();
    }
}

QCoro::Task<HostedAuthResultDto> SupabaseAuthRemoteDataSource::signUpWithPassword(QString displayName, QString email,
                                                                                  QString password)
{
    requireEnabled(true);
    // The double braces make "data" an object with one pair; with single braces the name and value
    // would become a two-element array.
    Json body = {{"email", email.toStdString()},
                 {"password", password.toStdString()},
                 {"data", {{"display_name", displayName.toStdString()}}}};
    const Json answer = co_await post(withRedirect(QStringLiteral("/auth/v1/signup")), std::move(body), std::nullopt,
                                      Answer::signUp);
    try {
        co_return resultFrom(answer, true);
    } catch (const FormatError &) {
        throw invalidHostedAuthResponse();
    }
}

QCoro::Task<HostedAuthResultDto> SupabaseAuthRemoteDataSource::refreshSession(QString refreshToken)
{
    requireEnabled(false);
    // A blank token is refused before a request is made, and whitespace alone counts as blank. The
    // trimmed copy serves this test only; the token is sent as given.
    if (refreshToken.trimmed().isEmpty()) {
        throw ApiFailure(ApiFailureKind::unauthenticated, QStringLiteral("HOSTED_REFRESH_TOKEN_MISSING"),
                         QStringLiteral("正式登入 refresh token 不可用。"));
    }
    Json body = {{"refresh_token", refreshToken.toStdString()}};
    const Json answer = co_await post(QStringLiteral("/auth/v1/token?grant_type=refresh_token"), std::move(body),
                                      std::nullopt, Answer::grant);
    try {
        co_return resultFrom(answer, false);
    } catch (const FormatError &) {
        throw invalidHostedAuthResponse();
    }
}

QCoro::Task<void> SupabaseAuthRemoteDataSource::resendSignUpConfirmation(QString email)
{
    requireEnabled(true);
    Json body = {{"type", "signup"}, {"email", email.toStdString()}};
    // The redirect travels in the body here, unlike sign-up and password reset, which put it in
    // the query. Without a configured redirect the key is left out.
    if (!_redirectUrl.isEmpty()) {
        body["options"] = {{"email_redirect_to", _redirectUrl.toStdString()}};
    }
    (void)co_await post(QStringLiteral("/auth/v1/resend"), std::move(body), std::nullopt, Answer::ignored);
}

QCoro::Task<void> SupabaseAuthRemoteDataSource::requestPasswordReset(QString email)
{
    // The reply is ignored, so finishing without an exception means no more than that the service
    // accepted the request.
    requireEnabled(false);
    Json body = {{"email", email.toStdString()}};
    (void)co_await post(withRedirect(QStringLiteral("/auth/v1/recover")), std::move(body), std::nullopt, Answer::ignored);
}

QCoro::Task<void> SupabaseAuthRemoteDataSource::updatePassword(QString accessToken, QString password)
{
    requireEnabled(false);
    // The body holds the new password and no account name; the access token sent as bearer tells
    // the service whose password to change.
    Json body = {{"password", password.toStdString()}};
    (void)co_await post(QStringLiteral("/auth/v1/user"), std::move(body), std::move(accessToken), Answer::ignored, "PUT");
}

QCoro::Task<void> SupabaseAuthRemoteDataSource::signOut(QString accessToken, HostedAuthSignOutScope scope)
{
    requireEnabled(false);
    // The scope goes in the query, since this call has no body. A value other than global is sent
    // as "local".
    const QString path = QStringLiteral("/auth/v1/logout?scope=")
                         + (scope == HostedAuthSignOutScope::global ? QStringLiteral("global") : QStringLiteral("local"));
    (void)co_await post(path, Json(), std::move(accessToken), Answer::ignored);
}
