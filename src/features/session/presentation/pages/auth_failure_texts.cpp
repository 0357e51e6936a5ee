/*
 * Chooses the message shown for a failure or a finished step of the sign-in flow. The operation in
 * the state decides which audience a failure belongs to: startup, development sign-in or hosted
 * sign-in. These three do not overlap, so globalFailure(), devFailure() and hostedFailure() never
 * report the same state twice and a screen can ask all of them. The chosen function maps the
 * reason to a text, and withRequestId() adds the request id at the end.
 */
#include "features/session/presentation/pages/auth_failure_texts.h"

namespace AuthFailureTexts {
namespace {

using Reason = AuthFailureReason;

// For failures found while starting up or handling a callback, where no form is on screen to
// correct. Reasons that belong to a form, such as invalidCredentials, get the general text.
QString globalMessage(const AuthFailure &failure)
{
    switch (failure.reason) {
    case Reason::sessionExpired:
        return QStringLiteral("登录状态已失效，请重新登录。");
    case Reason::accountBanned:
        return QStringLiteral("该账号已被限制，无法进入 Vantrel。");
    case Reason::emailNotConfirmed:
        return QStringLiteral("该邮箱尚未完成验证。请重新发送并使用最新验证邮件。");
    case Reason::profileUnavailable:
        return QStringLiteral("登录已完成，但账号资料暂时无法读取。请重试或退出登录。");
    case Reason::sessionExchangeFailed:
        return QStringLiteral("账号验证成功，但 Vantrel 登录状态建立失败，请重试。");
    case Reason::storageUnavailable:
        return QStringLiteral("本机登录状态暂时无法保存。");
    case Reason::callbackExpired:
        return QStringLiteral("邮件链接已被使用或已过期。若刚完成验证，请返回登录；否则重新申请。");
    case Reason::callbackInvalid:
        return QStringLiteral("邮件链接无效，请重新申请。");
    case Reason::callbackProviderError:
        return QStringLiteral("邮件操作暂时无法完成，请重新申请。");
    case Reason::unsupportedCallbackCode:
        return QStringLiteral("当前链接格式不受支持，请申请新的邮件链接。");
    case Reason::callbackCleanupFailed:
        return QStringLiteral("回跳地址无法安全清理，登录已停止。");
    case Reason::configuration:
        return QStringLiteral("正式账号服务配置未完成，请联系管理员。");
    case Reason::offline:
        return QStringLiteral("暂时连接不到 Vantrel 服务，请检查网络后重试。");
    // Reasons without a text of their own end here, so a newly added reason still shows something,
    // but the compiler may not point out that its text is missing.
    default:
        return QStringLiteral("登录状态处理失败，请重试。");
    }
}

// Looks the code up by exact, case-sensitive comparison. A new validation code needs an entry
// here, or the user only reads the general request to check the input.
QString validationMessage(const QString &code)
{
    static const std::pair<const char *, const char *> byCode[] = {
        {"EMAIL_REQUIRED", "请输入邮箱。"},
        {"EMAIL_INVALID", "请输入有效的邮箱。"},
        {"PASSWORD_REQUIRED", "请输入密码。"},
        {"PASSWORD_TOO_SHORT", "密码至少需要 8 位。"},
        {"PASSWORD_CONFIRMATION_MISMATCH", "两次输入的密码不一致。"},
        {"DISPLAY_NAME_REQUIRED", "请输入昵称。"},
        {"DISPLAY_NAME_TOO_LONG", "昵称最多 40 个字符。"},
        {"AUTH_RESEND_COOLDOWN", "请等待倒计时结束后再发送。"},
    };
    for (const auto &[known, message] : byCode) {
        if (code == QLatin1String(known)) {
            // The table holds plain char literals, so the text has to be decoded as UTF-8; a
            // Latin-1 conversion would garble the Chinese characters.
            return QString::fromUtf8(message);
        }
    }
    return QStringLiteral("请检查输入后重试。");
}

// Covers more reasons than the other mappings, since sign-in, sign-up, resending, password reset
// and sign-out can all end here.
QString hostedMessage(const AuthFailure &failure)
{
    switch (failure.reason) {
    case Reason::validation:
        // A validation reason says only that some input was refused; the code tells which field
        // and why.
        return validationMessage(failure.code);
    case Reason::rateLimited:
        return QStringLiteral("操作太频繁，请稍后重试。");
    case Reason::offline:
        return QStringLiteral("暂时连接不到正式账号服务。");
    case Reason::invalidCredentials:
        // The text names both possible causes, because this reason alone does not tell a wrong
        // password from an unconfirmed address.
        return QStringLiteral("邮箱或密码不正确，或邮箱尚未验证。");
    case Reason::emailNotConfirmed:
        return QStringLiteral("该邮箱尚未完成验证。请重新发送并使用最新验证邮件。");
    case Reason::weakPassword:
        return QStringLiteral("密码不符合安全要求，请使用至少 8 位且更难猜测的密码。");
    case Reason::passwordUnchanged:
        return QStringLiteral("新密码与当前密码相同。请直接登录，或设置一个不同的新密码。");
    case Reason::profileUnavailable:
        return QStringLiteral("登录已完成，但账号资料暂时无法读取。请重试。");
    case Reason::accountBanned:
        return QStringLiteral("该账号已被限制，无法进入 Vantrel。");
    case Reason::sessionExpired:
        return QStringLiteral("登录状态已失效，请重新登录。");
    case Reason::sessionExchangeFailed:
        // The password was accepted here and only the service that checks the login is
        // unavailable, so this text advises waiting instead of an immediate retry.
        if (failure.code == QLatin1String("AUTH_JWKS_UNAVAILABLE")) {
            return QStringLiteral("邮箱密码验证已完成，但登录校验服务暂时不可用，请稍后重试。");
        }
        return QStringLiteral("账号验证成功，但 Vantrel 登录状态建立失败，请重试。");
    case Reason::configuration:
        return QStringLiteral("正式账号服务配置未完成，请联系管理员。");
    case Reason::storageUnavailable:
        return QStringLiteral("本机登录状态暂时无法保存。");
    case Reason::callbackExpired:
        return QStringLiteral("邮件链接已被使用或已过期。若刚完成验证，请返回登录；否则重新申请。");
    case Reason::callbackInvalid:
        return QStringLiteral("邮件链接无效，请重新申请。");
    case Reason::callbackProviderError:
        return QStringLiteral("邮件操作暂时无法完成，请重新申请。");
    case Reason::unsupportedCallbackCode:
        return QStringLiteral("当前链接格式不受支持，请申请新的邮件链接。");
    case Reason::callbackCleanupFailed:
        return QStringLiteral("回跳地址无法安全清理，登录已停止。");
    case Reason::passwordUpdateFailed:
        return QStringLiteral("密码更新失败，请重新申请重置邮件。");
    case Reason::recoverySessionMissing:
        return QStringLiteral("重置链接已失效，请重新申请。");
    case Reason::logoutFailed:
        return QStringLiteral("本机已退出，但远端登录状态暂时无法完全清理。");
    default:
        return QStringLiteral("正式账号服务暂时不可用，请稍后重试。");
    }
}

QString devMessage(const AuthFailure &failure)
{
    switch (failure.reason) {
    // This form has a single field, so validation needs no look at the code.
    case Reason::validation:
        return QStringLiteral("请输入 devUserKey");
    case Reason::rateLimited:
        return QStringLiteral("登录太频繁，请稍后重试。");
    case Reason::offline:
        return QStringLiteral("暂时连接不到 Vantrel API。");
    case Reason::invalidCredentials:
        return QStringLiteral("开发账号未通过，请检查 devUserKey。");
    case Reason::profileUnavailable:
        return QStringLiteral("登录已完成，但账号资料暂时无法读取。请重试。");
    default:
        return QStringLiteral("开发登录暂时不可用。");
    }
}

// Works in two steps: the reason is tried first, and only a reason without its own text goes on to
// the codes. A failure with reason offline therefore shows the network text whatever its code is.
QString recoveryMessage(const AuthFailure &failure)
{
    switch (failure.reason) {
    case Reason::weakPassword:
        return QStringLiteral("密码不符合安全要求，请更换更难猜测的密码。");
    case Reason::passwordUnchanged:
        return QStringLiteral("新密码与当前密码相同。请直接返回登录，或设置一个不同的新密码。");
    case Reason::offline:
        return QStringLiteral("暂时连接不到账号服务，请检查网络后重试。");
    case Reason::rateLimited:
        return QStringLiteral("操作太频繁，请稍后重试。");
    case Reason::configuration:
        return QStringLiteral("正式账号服务配置未完成，请联系管理员。");
    case Reason::recoverySessionMissing:
        return QStringLiteral("重置链接已失效，请重新申请。");
    default:
        break;
    }
    // Validation failures arrive here through the default branch. The wording differs from
    // validationMessage() in asking for the new password.
    if (failure.code == QLatin1String("PASSWORD_REQUIRED")) {
        return QStringLiteral("请输入新密码。");
    }
    if (failure.code == QLatin1String("PASSWORD_TOO_SHORT")) {
        return QStringLiteral("密码至少需要 8 位。");
    }
    if (failure.code == QLatin1String("PASSWORD_CONFIRMATION_MISMATCH")) {
        return QStringLiteral("两次输入的密码不一致。");
    }
    return QStringLiteral("密码更新暂时失败，请重试。");
}

// Shared by globalFailure() and hostedFailure(), so that one takes exactly the operations the
// other leaves out. An operation added here moves its failures from the hosted form to the startup
// message.
bool belongsToStartup(AuthOperation operation)
{
    return operation == AuthOperation::initialize || operation == AuthOperation::hostedCallback;
}

} // namespace

QString withRequestId(const QString &message, const AuthFailure &failure)
{
    // A missing and an empty id are treated alike, so the label never appears with nothing behind
    // it.
    if (!failure.requestId || failure.requestId->isEmpty()) {
        return message;
    }
    return message + QStringLiteral(" requestId: ") + *failure.requestId;
}

std::optional<QString> globalFailure(const AuthFlowState &state)
{
    if (!state.failure || !belongsToStartup(state.operation)) {
        return std::nullopt;
    }
    return withRequestId(globalMessage(*state.failure), *state.failure);
}

std::optional<QString> hostedFailure(const AuthFlowState &state)
{
    // Every operation that is neither startup nor development sign-in counts as hosted, including
    // any added later.
    if (!state.failure || belongsToStartup(state.operation) || state.operation == AuthOperation::devLogin) {
        return std::nullopt;
    }
    return withRequestId(hostedMessage(*state.failure), *state.failure);
}

std::optional<QString> devFailure(const AuthFlowState &state)
{
    if (!state.failure || state.operation != AuthOperation::devLogin) {
        return std::nullopt;
    }
    return withRequestId(devMessage(*state.failure), *state.failure);
}

// Reads phase and operation only, never the failure, so it can be asked independently of the
// failure functions.
std::optional<QString> hostedInfo(const AuthFlowState &state)
{
    if (state.phase == AuthFlowPhase::awaitingEmailVerification) {
        if (state.operation == AuthOperation::resendVerification) {
            // These texts are worded with "if" on purpose of privacy: they do not reveal whether
            // an address is registered or still waiting for confirmation.
            return QStringLiteral("如果该邮箱仍需验证，我们会发送新邮件。请只使用最新链接。");
        }
        return QStringLiteral("如果该邮箱可以注册，我们会发送验证邮件；已有账号不会在此处显示。");
    }
    // Other operations that succeed show no text and fall through to none.
    if (state.phase == AuthFlowPhase::success) {
        if (state.operation == AuthOperation::requestPasswordReset) {
            return QStringLiteral("如果邮箱已注册，会收到密码重置邮件。");
        }
        if (state.operation == AuthOperation::updatePassword) {
            return QStringLiteral("密码已更新，请使用新密码登录。");
        }
    }
    return std::nullopt;
}

// Takes the failure itself rather than the flow state, so no operation is checked and the caller
// must pass only failures of a password recovery.
std::optional<QString> recoveryFailure(const std::optional<AuthFailure> &failure)
{
    if (!failure) {
        return std::nullopt;
    }
    return withRequestId(recoveryMessage(*failure), *failure);
}

} // namespace AuthFailureTexts
