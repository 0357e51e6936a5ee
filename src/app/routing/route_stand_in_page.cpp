/*
 * Builds a named placeholder page filled with the journey loading panel.
 */
#include "app/routing/route_stand_in_page.h"

#include "design/shell/vantrel_journey_loading.h"

namespace {

// The page is created without a parent, so the caller must give it one or delete it.
QWidget *standIn(const char *name, const QString &title, const QString &message, VantrelIcon icon)
{
    auto *page = new QWidget;
    page->setObjectName(QString::fromLatin1(name));
    fillWithJourneyLoading(page, {title, message, icon});
    return page;
}

} // namespace

QWidget *accountProfilePageStandIn(std::optional<QString>)
{
    return standIn("account-profile-page", QStringLiteral("正在打开个人资料"), QStringLiteral("页面即将就绪。"),
                   VantrelIcon::cloudSync);
}

