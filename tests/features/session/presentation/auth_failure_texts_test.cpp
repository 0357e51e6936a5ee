/*
 * Checks the Chinese texts shown for sign-in failures and notices on four surfaces: hosted,
 * global, development and password recovery. Tables of reason, code and expected text drive one
 * parameterized test per surface; the first three wrap the failure in a flow state whose operation
 * belongs to that surface, since the operation decides whether anything is shown at all. The plain
 * tests at the end cover what the tables leave out: the request id suffix, which operations each
 * surface answers for, and the informational texts.
 */
#include "fake_auth_flow.h"
#include "features/session/presentation/pages/auth_failure_texts.h"

#include <gtest/gtest.h>

namespace {

using Reason = AuthFailureReason;
using Op = AuthOperation;

// One row type shared by all four tables. The text is kept as UTF-8 and read with fromUtf8, while
// the ASCII codes go through fromLatin1.
struct TextCase {
    Reason reason;
    const char *code;
    const char *text;
};

// Builds a test name from reason and code, since GoogleTest accepts only unique names within a
// suite made of letters, digits and underscores. The code tells apart rows with the same reason,
// so two rows of one table must not share both.
std::string nameOf(const TextCase &row)
{
    std::string name = toString(row.reason).toStdString() + "_" + row.code;
    for (char &c : name) {
        // isalnum is undefined for negative values other than EOF, and char may be signed, hence
        // the cast.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// Each surface has its own empty suite class, so the same row type can feed four separate tables
// and a failing name shows which surface it belongs to.
class HostedFailureText : public testing::TestWithParam<TextCase> {};

TEST_P(HostedFailureText, IsChosenByReasonThenCode)
{
    const TextCase &row = GetParam();
    // passwordLogin is one of the operations the hosted surface answers for; with devLogin or
    // initialize the result would be empty for this failure.
    const AuthFlowState state = failedState(Op::passwordLogin, failureOf(row.reason, QString::fromLatin1(row.code)));
    EXPECT_EQ(AuthFailureTexts::hostedFailure(state), QString::fromUtf8(row.text));
}

// In this table validation and sessionExchangeFailed have several texts, picked by code;
// AUTH_PROFILE_RETRY_UNAVAILABLE shows the general request to check the input. The other reasons
// have one row each, and where the code is "X" the reason alone must be enough to find the text.
INSTANTIATE_TEST_SUITE_P(
    Table, HostedFailureText,
    testing::Values(
        TextCase{Reason::validation, "EMAIL_REQUIRED", "请输入邮箱。"},
        TextCase{Reason::validation, "EMAIL_INVALID", "请输入有效的邮箱。"},
        TextCase{Reason::validation, "PASSWORD_REQUIRED", "请输入密码。"},
        TextCase{Reason::validation, "PASSWORD_TOO_SHORT", "密码至少需要 8 位。"},
        TextCase{Reason::validation, "PASSWORD_CONFIRMATION_MISMATCH", "两次输入的密码不一致。"},
        TextCase{Reason::validation, "DISPLAY_NAME_REQUIRED", "请输入昵称。"},
        TextCase{Reason::validation, "DISPLAY_NAME_TOO_LONG", "昵称最多 40 个字符。"},
        TextCase{Reason::validation, "AUTH_RESEND_COOLDOWN", "请等待倒计时结束后再发送。"},
        TextCase{Reason::validation, "AUTH_PROFILE_RETRY_UNAVAILABLE", "请检查输入后重试。"},
        TextCase{Reason::rateLimited, "RATE_LIMITED", "操作太频繁，请稍后重试。"},
        TextCase{Reason::offline, "NETWORK_UNAVAILABLE", "暂时连接不到正式账号服务。"},
        TextCase{Reason::invalidCredentials, "invalid_credentials", "邮箱或密码不正确，或邮箱尚未验证。"},
        TextCase{Reason::emailNotConfirmed, "email_not_confirmed", "该邮箱尚未完成验证。请重新发送并使用最新验证邮件。"},
        TextCase{Reason::weakPassword, "weak_password", "密码不符合安全要求，请使用至少 8 位且更难猜测的密码。"},
        TextCase{Reason::passwordUnchanged, "same_password", "新密码与当前密码相同。请直接登录，或设置一个不同的新密码。"},
        TextCase{Reason::profileUnavailable, "SERVER_ERROR", "登录已完成，但账号资料暂时无法读取。请重试。"},
        TextCase{Reason::accountBanned, "ACCOUNT_BANNED", "该账号已被限制，无法进入 Vantrel。"},
        TextCase{Reason::sessionExpired, "AUTH_SESSION_EXPIRED", "登录状态已失效，请重新登录。"},
        TextCase{Reason::sessionExchangeFailed, "AUTH_JWKS_UNAVAILABLE", "邮箱密码验证已完成，但登录校验服务暂时不可用，请稍后重试。"},
        TextCase{Reason::sessionExchangeFailed, "WEB_SESSION_STORE_UNAVAILABLE", "账号验证成功，但 Vantrel 登录状态建立失败，请重试。"},
        TextCase{Reason::configuration, "HOSTED_AUTH_NOT_CONFIGURED", "正式账号服务配置未完成，请联系管理员。"},
        TextCase{Reason::storageUnavailable, "AUTH_TOKEN_STORAGE_UNAVAILABLE", "本机登录状态暂时无法保存。"},
        TextCase{Reason::callbackExpired, "X", "邮件链接已被使用或已过期。若刚完成验证，请返回登录；否则重新申请。"},
        TextCase{Reason::callbackInvalid, "X", "邮件链接无效，请重新申请。"},
        TextCase{Reason::callbackProviderError, "X", "邮件操作暂时无法完成，请重新申请。"},
        TextCase{Reason::unsupportedCallbackCode, "X", "当前链接格式不受支持，请申请新的邮件链接。"},
        TextCase{Reason::callbackCleanupFailed, "X", "回跳地址无法安全清理，登录已停止。"},
        TextCase{Reason::passwordUpdateFailed, "PASSWORD_UPDATE_FAILED", "密码更新失败，请重新申请重置邮件。"},
        TextCase{Reason::recoverySessionMissing, "RECOVERY_SESSION_MISSING", "重置链接已失效，请重新申请。"},
        TextCase{Reason::logoutFailed, "NETWORK_UNAVAILABLE", "本机已退出，但远端登录状态暂时无法完全清理。"},
        TextCase{Reason::unknown, "AUTH_OPERATION_FAILED", "正式账号服务暂时不可用，请稍后重试。"}),
    [](const testing::TestParamInfo<TextCase> &info) { return nameOf(info.param); });

class GlobalFailureText : public testing::TestWithParam<TextCase> {};

TEST_P(GlobalFailureText, IsChosenByReason)
{
    const TextCase &row = GetParam();
    const AuthFlowState state = failedState(Op::initialize, failureOf(row.reason, QString::fromLatin1(row.code)));
    EXPECT_EQ(AuthFailureTexts::globalFailure(state), QString::fromUtf8(row.text));
}

// The global surface words some reasons differently from the hosted one: profileUnavailable also
// offers signing out, and sessionExchangeFailed with AUTH_JWKS_UNAVAILABLE reads as a sign-in
// state that could not be set up instead of a checking service that is down. The last two rows,
// rateLimited and invalidCredentials, share one general text.
INSTANTIATE_TEST_SUITE_P(
    Table, GlobalFailureText,
    testing::Values(
        TextCase{Reason::sessionExpired, "AUTH_SESSION_EXPIRED", "登录状态已失效，请重新登录。"},
        TextCase{Reason::accountBanned, "ACCOUNT_BANNED", "该账号已被限制，无法进入 Vantrel。"},
        TextCase{Reason::emailNotConfirmed, "X", "该邮箱尚未完成验证。请重新发送并使用最新验证邮件。"},
        TextCase{Reason::profileUnavailable, "X", "登录已完成，但账号资料暂时无法读取。请重试或退出登录。"},
        TextCase{Reason::sessionExchangeFailed, "AUTH_JWKS_UNAVAILABLE", "账号验证成功，但 Vantrel 登录状态建立失败，请重试。"},
        TextCase{Reason::storageUnavailable, "X", "本机登录状态暂时无法保存。"},
        TextCase{Reason::callbackExpired, "X", "邮件链接已被使用或已过期。若刚完成验证，请返回登录；否则重新申请。"},
        TextCase{Reason::callbackInvalid, "X", "邮件链接无效，请重新申请。"},
        TextCase{Reason::callbackProviderError, "X", "邮件操作暂时无法完成，请重新申请。"},
        TextCase{Reason::unsupportedCallbackCode, "X", "当前链接格式不受支持，请申请新的邮件链接。"},
        TextCase{Reason::callbackCleanupFailed, "X", "回跳地址无法安全清理，登录已停止。"},
        TextCase{Reason::configuration, "PRODUCTION_ENDPOINTS_REQUIRED", "正式账号服务配置未完成，请联系管理员。"},
        TextCase{Reason::offline, "NETWORK_UNAVAILABLE", "暂时连接不到 Vantrel 服务，请检查网络后重试。"},
        TextCase{Reason::rateLimited, "RATE_LIMITED", "登录状态处理失败，请重试。"},
        TextCase{Reason::invalidCredentials, "X", "登录状态处理失败，请重试。"}),
    [](const testing::TestParamInfo<TextCase> &info) { return nameOf(info.param); });

class DevFailureText : public testing::TestWithParam<TextCase> {};

TEST_P(DevFailureText, IsChosenByReason)
{
    const TextCase &row = GetParam();
    const AuthFlowState state = failedState(Op::devLogin, failureOf(row.reason, QString::fromLatin1(row.code)));
    EXPECT_EQ(AuthFailureTexts::devFailure(state), QString::fromUtf8(row.text));
}

// sessionExpired gets the general text of this surface, which says that development sign-in is
// unavailable; the other rows name their cause.
INSTANTIATE_TEST_SUITE_P(
    Table, DevFailureText,
    testing::Values(TextCase{Reason::validation, "DEV_USER_KEY_REQUIRED", "请输入 devUserKey"},
                    TextCase{Reason::rateLimited, "RATE_LIMITED", "登录太频繁，请稍后重试。"},
                    TextCase{Reason::offline, "NETWORK_UNAVAILABLE", "暂时连接不到 Vantrel API。"},
                    TextCase{Reason::invalidCredentials, "UNAUTHENTICATED", "开发账号未通过，请检查 devUserKey。"},
                    TextCase{Reason::profileUnavailable, "SERVER_ERROR", "登录已完成，但账号资料暂时无法读取。请重试。"},
                    TextCase{Reason::sessionExpired, "AUTH_SESSION_EXPIRED", "开发登录暂时不可用。"}),
    [](const testing::TestParamInfo<TextCase> &info) { return nameOf(info.param); });

class RecoveryFailureText : public testing::TestWithParam<TextCase> {};

// recoveryFailure takes the failure itself and not a flow state, so no operation has to be chosen
// here.
TEST_P(RecoveryFailureText, IsChosenByReasonThenCode)
{
    const TextCase &row = GetParam();
    EXPECT_EQ(AuthFailureTexts::recoveryFailure(failureOf(row.reason, QString::fromLatin1(row.code))),
              QString::fromUtf8(row.text));
}

// Reasons shared with the hosted table can read differently here: passwordUpdateFailed asks for
// another try, not for a new mail. The last row gives validation a code that this form has no text
// for, EMAIL_REQUIRED, and ends in that same retry text.
INSTANTIATE_TEST_SUITE_P(
    Table, RecoveryFailureText,
    testing::Values(
        TextCase{Reason::weakPassword, "weak_password", "密码不符合安全要求，请更换更难猜测的密码。"},
        TextCase{Reason::passwordUnchanged, "same_password", "新密码与当前密码相同。请直接返回登录，或设置一个不同的新密码。"},
        TextCase{Reason::offline, "NETWORK_UNAVAILABLE", "暂时连接不到账号服务，请检查网络后重试。"},
        TextCase{Reason::rateLimited, "RATE_LIMITED", "操作太频繁，请稍后重试。"},
        TextCase{Reason::configuration, "HOSTED_AUTH_NOT_CONFIGURED", "正式账号服务配置未完成，请联系管理员。"},
        TextCase{Reason::recoverySessionMissing, "RECOVERY_SESSION_MISSING", "重置链接已失效，请重新申请。"},
        // The reason decides first: a weak password with a validation-like code is still weak.
        TextCase{Reason::weakPassword, "PASSWORD_TOO_SHORT", "密码不符合安全要求，请更换更难猜测的密码。"},
        TextCase{Reason::validation, "PASSWORD_REQUIRED", "请输入新密码。"},
        TextCase{Reason::validation, "PASSWORD_TOO_SHORT", "密码至少需要 8 位。"},
        TextCase{Reason::validation, "PASSWORD_CONFIRMATION_MISMATCH", "两次输入的密码不一致。"},
        TextCase{Reason::passwordUpdateFailed, "PASSWORD_UPDATE_FAILED", "密码更新暂时失败，请重试。"},
        TextCase{Reason::validation, "EMAIL_REQUIRED", "密码更新暂时失败，请重试。"}),
    [](const testing::TestParamInfo<TextCase> &info) { return nameOf(info.param); });

TEST(AuthFailureTexts, EndWithTheRequestIdWhenThereIsOne)
{
    // The same failure goes through all four surfaces. Each appends a space, "requestId: " and the
    // id unchanged, underscore and colon included, to the text it would show anyway.
    const AuthFailure withId = failureOf(Reason::rateLimited, QStringLiteral("RATE_LIMITED"), QStringLiteral("req_42:a"));
    EXPECT_EQ(AuthFailureTexts::hostedFailure(failedState(Op::signUp, withId)),
              QStringLiteral("操作太频繁，请稍后重试。 requestId: req_42:a"));
    EXPECT_EQ(AuthFailureTexts::globalFailure(failedState(Op::initialize, withId)),
              QStringLiteral("登录状态处理失败，请重试。 requestId: req_42:a"));
    EXPECT_EQ(AuthFailureTexts::devFailure(failedState(Op::devLogin, withId)),
              QStringLiteral("登录太频繁，请稍后重试。 requestId: req_42:a"));
    EXPECT_EQ(AuthFailureTexts::recoveryFailure(withId), QStringLiteral("操作太频繁，请稍后重试。 requestId: req_42:a"));

    const AuthFailure withoutId = failureOf(Reason::offline, QStringLiteral("NETWORK_UNAVAILABLE"));
    EXPECT_EQ(AuthFailureTexts::hostedFailure(failedState(Op::passwordLogin, withoutId)),
              QStringLiteral("暂时连接不到正式账号服务。"));
}

TEST(AuthFailureTexts, EachSurfaceShowsOnlyItsOwnOperations)
{
    const AuthFailure failure = failureOf(Reason::offline, QStringLiteral("NETWORK_UNAVAILABLE"));
    // initialize and hostedCallback belong to the global surface alone. The failure is the same
    // offline one throughout, so a difference in the results comes from the operation.
    for (Op op : {Op::initialize, Op::hostedCallback}) {
        EXPECT_TRUE(AuthFailureTexts::globalFailure(failedState(op, failure)));
        EXPECT_FALSE(AuthFailureTexts::hostedFailure(failedState(op, failure)));
        EXPECT_FALSE(AuthFailureTexts::devFailure(failedState(op, failure)));
    }
    EXPECT_FALSE(AuthFailureTexts::hostedFailure(failedState(Op::devLogin, failure)));
    EXPECT_FALSE(AuthFailureTexts::globalFailure(failedState(Op::devLogin, failure)));
    for (Op op : {Op::passwordLogin, Op::signUp, Op::resendVerification, Op::requestPasswordReset, Op::updatePassword,
                  Op::logout}) {
        EXPECT_TRUE(AuthFailureTexts::hostedFailure(failedState(op, failure)));
        EXPECT_FALSE(AuthFailureTexts::devFailure(failedState(op, failure)));
        EXPECT_FALSE(AuthFailureTexts::globalFailure(failedState(op, failure)));
    }
    // With nothing failed there is no text: an idle state carries no failure, and recovery accepts
    // an empty optional.
    EXPECT_FALSE(AuthFailureTexts::hostedFailure(AuthFlowState{.phase = AuthFlowPhase::idle}));
    EXPECT_FALSE(AuthFailureTexts::recoveryFailure(std::nullopt));
}

TEST(AuthFailureTexts, InfoFollowsPhaseAndOperation)
{
    using Phase = AuthFlowPhase;
    // The same phase gives different texts for sign-up and for a repeated mail, so both fields
    // must be set. The wording stays conditional and does not tell whether the address has an
    // account.
    EXPECT_EQ(AuthFailureTexts::hostedInfo({.phase = Phase::awaitingEmailVerification, .operation = Op::signUp}),
              QStringLiteral("如果该邮箱可以注册，我们会发送验证邮件；已有账号不会在此处显示。"));
    EXPECT_EQ(AuthFailureTexts::hostedInfo({.phase = Phase::awaitingEmailVerification, .operation = Op::resendVerification}),
              QStringLiteral("如果该邮箱仍需验证，我们会发送新邮件。请只使用最新链接。"));
    EXPECT_EQ(AuthFailureTexts::hostedInfo({.phase = Phase::success, .operation = Op::requestPasswordReset}),
              QStringLiteral("如果邮箱已注册，会收到密码重置邮件。"));
    EXPECT_EQ(AuthFailureTexts::hostedInfo({.phase = Phase::success, .operation = Op::updatePassword}),
              QStringLiteral("密码已更新，请使用新密码登录。"));
    // A successful password sign-in has no notice, unlike the two successes above.
    EXPECT_FALSE(AuthFailureTexts::hostedInfo({.phase = Phase::success, .operation = Op::passwordLogin}));
    EXPECT_FALSE(AuthFailureTexts::hostedInfo({.phase = Phase::idle, .operation = Op::none}));
}

} // namespace
