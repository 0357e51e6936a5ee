/*
 * Fills the page with a fixed loading view: a title, a line of text and an icon.
 */
#include "features/ops/presentation/ops_console_page.h"

#include "design/shell/vantrel_journey_loading.h"

OpsConsolePage::OpsConsolePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ops-console-page"));
    fillWithJourneyLoading(this, {QStringLiteral("正在打开运营控制台"), QStringLiteral("正在读取控制台权限。"),
                                  VantrelIcon::sensors});
}
