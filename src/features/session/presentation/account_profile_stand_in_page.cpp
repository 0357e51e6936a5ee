/*
 * Builds a placeholder page that shows only a loading card. The island id is ignored, and the page
 * has no parent, so the caller must take ownership.
 */
#include "features/session/presentation/account_profile_stand_in_page.h"

#include "design/shell/vantrel_journey_loading.h"

#include <QWidget>

QWidget *accountProfilePageStandIn(std::optional<QString>)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("account-profile-page"));
    fillWithJourneyLoading(page, {QStringLiteral("正在打开个人资料"), QStringLiteral("页面即将就绪。"),
                                  VantrelIcon::cloudSync});
    return page;
}
