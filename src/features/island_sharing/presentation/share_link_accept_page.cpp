#include "features/island_sharing/presentation/share_link_accept_page.h"

#include "design/shell/vantrel_journey_loading.h"

ShareLinkAcceptPage::ShareLinkAcceptPage(QString shareCode, ShareLinkEntryMode mode, QWidget *parent)
    : QWidget(parent), _shareCode(std::move(shareCode)), _mode(mode)
{
    setObjectName(QStringLiteral("share-link-accept-page"));
    fillWithJourneyLoading(this, {QStringLiteral("正在打开分享链接"), QStringLiteral("正在确认这座岛的邀请。"),
                                  VantrelIcon::travel});
}
