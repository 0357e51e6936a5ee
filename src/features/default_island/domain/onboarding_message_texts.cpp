/*
 * Maps the state of a create or join to the Chinese texts of the failure box. The title depends on
 * the status alone, while the message tries the failure's code first and the status after it. Both
 * are lookups without side effects, and a status without its own case gets a general text.
 */
#include "features/default_island/domain/onboarding_message_texts.h"

#include "features/default_island/controllers/default_island_onboarding_controller.h"

QString onboardingFailureTitle(const DefaultIslandOnboardingState &state)
{
    switch (state.status) {
    case DefaultIslandOnboardingStatus::offline:
        return QStringLiteral("暂时无法连接 Vantrel");
    case DefaultIslandOnboardingStatus::unauthenticated:
        return QStringLiteral("登录状态已失效");
    case DefaultIslandOnboardingStatus::forbidden:
        return QStringLiteral("当前账号不能执行这个操作");
    case DefaultIslandOnboardingStatus::validation:
        return QStringLiteral("请检查输入");
    default:
        return QStringLiteral("创建或加入失败");
    }
}

QString onboardingFailureMessage(const DefaultIslandOnboardingState &state)
{
    const QString fallback = QStringLiteral("操作未完成，请稍后重试。");
    if (!state.failure) {
        return fallback;
    }
    // The code outranks the status because it names the field at fault: INVITE_CODE_REQUIRED with
    // status validation gives "请输入成员邀请码。", while a code not listed here with the same status falls
    // through to "请检查输入内容后重试。".
    const QString &code = state.failure->code();
    if (code == QLatin1String("ISLAND_NAME_REQUIRED")) {
        return QStringLiteral("请输入岛名。");
    }
    if (code == QLatin1String("INVITE_CODE_REQUIRED")) {
        return QStringLiteral("请输入成员邀请码。");
    }
    if (code == QLatin1String("INVITE_INVALID")) {
        return QStringLiteral("成员邀请码无效，请向岛主重新获取。");
    }
    switch (state.status) {
    case DefaultIslandOnboardingStatus::offline:
        return QStringLiteral("网络连接不稳定，请检查后重试。");
    case DefaultIslandOnboardingStatus::unauthenticated:
        return QStringLiteral("请重新登录后再试。");
    case DefaultIslandOnboardingStatus::forbidden:
        return QStringLiteral("请确认账号权限；若要加入岛屿，请向岛主获取新的邀请。");
    case DefaultIslandOnboardingStatus::validation:
        return QStringLiteral("请检查输入内容后重试。");
    default:
        return fallback;
    }
}
