#pragma once

#include "design/shell/vantrel_journey_loading.h"

#include <QVBoxLayout>

// Fills a page with the journey loading panel, the one content of pages whose island data is
// still on its way.
inline VantrelJourneyLoading *fillWithJourneyLoading(QWidget *page, VantrelJourneyLoading::Content content)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *loading = new VantrelJourneyLoading(std::move(content), page);
    layout->addWidget(loading);
    return loading;
}
