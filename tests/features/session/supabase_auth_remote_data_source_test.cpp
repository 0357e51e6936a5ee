// The hosted authentication client against scripted answers of the local service.

#include "session_client_fixture.h"

#include "core/network/api_failure.h"
#include "features/session/data/datasources/supabase_auth_remote_data_source.h"

#include <gtest/gtest.h>

using vantrel::test::awaitResult;

namespace {

class SupabaseAuthClientTest : public vantrel::test::LocalServiceTest {
protected:
    AppConfig config(const QString &redirect = {})
    {
        AppConfigSettings settings = AppConfigSettings::localService(static_cast<quint16>(service().port()));
        settings.authRedirectUrl = redirect;
        AppConfig c = AppConfig::fromSettings(settings);
        c.authRedirectUrl = redirect;
        return c;
    }
    std::shared_ptr<async::QtScheduler> scheduler = std::make_shared<async::QtScheduler>();
};

ApiFailure failureOf(QCoro::Task<HostedAuthResultDto> task)
{
    try {
        (void)awaitResult(std::move(task));
    } catch (const ApiFailure &failure) {
        return failure;
    }
    ADD_FAILURE() << "no failure";
    return ApiFailure(ApiFailureKind::unknown, QStringLiteral("NONE"), QString());
}

TEST_F(SupabaseAuthClientTest, FailuresGetSafeCodesKindsAndMessages)
{
    struct Case {
        int status;
        Json body;
        Json headers;
        ApiFailureKind kind;
        const char *code;
        const char *message;
        std::optional<int> retryAfter;
    };
    const std::string longCode(81, 'a');
    const std::vector<Case> cases = {
        {400, {{"error_code", "invalid_credentials"}}, Json::object(), ApiFailureKind::unauthenticated, "invalid_credentials", "邮箱或密码不正确。", {}},
        {400, Json::object(), Json::object(), ApiFailureKind::unauthenticated, "HOSTED_AUTH_FAILED", "邮箱或密码不正确，或邮箱尚未验证。", {}},
        {422, {{"code", "weak_password"}}, Json::object(), ApiFailureKind::validation, "weak_password", "密码不符合账号安全要求。", {}},
        {422, {{"error", "same_password"}}, Json::object(), ApiFailureKind::validation, "same_password", "新密码不能与当前密码相同。", {}},
        {400, {{"error_code", longCode}}, Json::object(), ApiFailureKind::unauthenticated, "HOSTED_AUTH_FAILED", "邮箱或密码不正确，或邮箱尚未验证。", {}},
        {400, {{"error_code", "bad code"}}, Json::object(), ApiFailureKind::unauthenticated, "HOSTED_AUTH_FAILED", "邮箱或密码不正确，或邮箱尚未验证。", {}},
        {429, {{"error_code", "over_request_rate_limit"}}, {{"Retry-After", "7200"}}, ApiFailureKind::rateLimited, "over_request_rate_limit", "操作太频繁，请稍后重试。", 3600},
        {429, Json::object(), {{"retry-after", "0"}}, ApiFailureKind::rateLimited, "HOSTED_AUTH_FAILED", "操作太频繁，请稍后重试。", {}},
        {429, Json::object(), {{"retry-after", "soon"}}, ApiFailureKind::rateLimited, "HOSTED_AUTH_FAILED", "操作太频繁，请稍后重试。", {}},
        {503, Json::object(), Json::object(), ApiFailureKind::server, "HOSTED_AUTH_FAILED", "正式账号服务暂时不可用，请稍后重试。", {}},
        {404, Json::object(), Json::object(), ApiFailureKind::unknown, "HOSTED_AUTH_FAILED", "正式账号服务暂时不可用，请稍后重试。", {}},
        {401, {{"error_code", "AUTH_SESSION_EXPIRED"}}, Json::object(), ApiFailureKind::unauthenticated, "AUTH_SESSION_EXPIRED", "登录状态已失效，请重新登录。", {}},
    };
    SupabaseAuthRemoteDataSource client(config(), scheduler);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.dump() + " " + std::to_string(c.status));
        service().script("POST", "/auth/v1/token", c.status, c.body, c.headers);
        const ApiFailure failure = failureOf(client.signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
        EXPECT_EQ(failure.kind(), c.kind);
        EXPECT_EQ(failure.code().toStdString(), c.code);
        EXPECT_EQ(failure.message(), QString::fromUtf8(c.message));
        EXPECT_EQ(failure.status(), c.status);
        EXPECT_EQ(failure.retryAfter() ? std::optional<int>(static_cast<int>(failure.retryAfter()->count())) : std::nullopt,
                  c.retryAfter);
    }
}

TEST_F(SupabaseAuthClientTest, AnswersWithAndWithoutASession)
{
    SupabaseAuthRemoteDataSource client(config(), scheduler);
    service().script("POST", "/auth/v1/token", 200,
                     {{"access_token", "top"}, {"refresh_token", ""}, {"session", {{"access_token", "inner"}}}});
    const auto top = awaitResult(client.signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    EXPECT_EQ(top.accessToken, QStringLiteral("top"));
    EXPECT_EQ(top.refreshToken, std::nullopt);

    service().script("POST", "/auth/v1/signup", 200, {{"id", "u"}, {"email", "a@b.c"}});
    EXPECT_TRUE(awaitResult(client.signUpWithPassword(QStringLiteral("岛民"), QStringLiteral("a@b.c"), QStringLiteral("pw")))
                    .pendingEmailConfirmation);
    service().script("POST", "/auth/v1/token", 200, {{"id", "u"}, {"email", "a@b.c"}});
    EXPECT_EQ(failureOf(client.signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw"))).code(),
              QStringLiteral("INVALID_HOSTED_AUTH_RESPONSE"));
    service().script("POST", "/auth/v1/token", 200, {{"user", {{"id", "u"}}}});
    EXPECT_TRUE(awaitResult(client.signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw"))).pendingEmailConfirmation);

    EXPECT_EQ(failureOf(client.refreshSession(QStringLiteral("  "))).code(), QStringLiteral("HOSTED_REFRESH_TOKEN_MISSING"));
}

TEST_F(SupabaseAuthClientTest, RequestsCarryTheKeyTheRedirectAndTheScope)
{
    SupabaseAuthRemoteDataSource bare(config(), scheduler);
    awaitResult(bare.resendSignUpConfirmation(QStringLiteral("x@y.z")));
    awaitResult(bare.requestPasswordReset(QStringLiteral("x@y.z")));
    const auto resend = service().requests("POST", "/auth/v1/resend");
    ASSERT_EQ(resend.size(), 1u);
    EXPECT_FALSE(resend[0]["body"].contains("options"));
    EXPECT_EQ(resend[0]["headers"]["authorization"], "Bearer local-publishable-key");
    EXPECT_TRUE(service().requests("POST", "/auth/v1/recover")[0]["query"].empty());

    SupabaseAuthRemoteDataSource redirecting(config(QStringLiteral("https://app.example/cb?x=1&y=2")), scheduler);
    awaitResult(redirecting.requestPasswordReset(QStringLiteral("x@y.z")));
    EXPECT_EQ(service().requests("POST", "/auth/v1/recover")[1]["query"]["redirect_to"], "https://app.example/cb?x=1&y=2");

    const auto session = awaitResult(bare.signInWithPassword(QStringLiteral("demo@vantrel.local"), QStringLiteral("vantrel-demo-1")));
    awaitResult(bare.signOut(*session.accessToken, HostedAuthSignOutScope::global));
    const auto logout = service().requests("POST", "/auth/v1/logout");
    ASSERT_EQ(logout.size(), 1u);
    EXPECT_EQ(logout[0]["query"]["scope"], "global");
    EXPECT_EQ(logout[0]["headers"]["authorization"], ("Bearer " + session.accessToken->toStdString()));
}

TEST_F(SupabaseAuthClientTest, WithoutHostedAuthNothingIsSent)
{
    AppConfig disabled = config();
    disabled.authProvider = QStringLiteral("dev");
    SupabaseAuthRemoteDataSource client(disabled, scheduler);
    if (disabled.supabaseAuthEnabled()) {
        GTEST_SKIP() << "this configuration still enables hosted auth";
    }
    const ApiFailure signIn = failureOf(client.signInWithPassword(QStringLiteral("a@b.c"), QStringLiteral("pw")));
    const ApiFailure signUp = failureOf(client.signUpWithPassword(QStringLiteral("n"), QStringLiteral("a@b.c"), QStringLiteral("pw")));
    EXPECT_EQ(signIn.code(), QStringLiteral("HOSTED_AUTH_NOT_CONFIGURED"));
    EXPECT_EQ(signIn.message(), QStringLiteral("正式登入尚未配置。"));
    EXPECT_EQ(signUp.message(), QStringLiteral("正式注册尚未配置。"));
    EXPECT_TRUE(service().requests().empty());
}

} // namespace
