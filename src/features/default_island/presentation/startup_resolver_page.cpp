#include "features/default_island/presentation/startup_resolver_page.h"

#include "design/shell/vantrel_journey_loading.h"

StartupResolverPage::StartupResolverPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("startup-resolver-page"));
    fillWithJourneyLoading(this, {QStringLiteral("正在连接汀澜屿"), QStringLiteral("正在确认版本和登录状态。"),
                                  VantrelIcon::cloudSync});
}
