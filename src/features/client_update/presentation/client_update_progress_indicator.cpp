/*
 * Turns a progress value into a line of text and a bar position. Both come from the same fraction,
 * so a missing total removes the percentage from the text and makes the bar indeterminate
 * together. The widget keeps no progress of its own: each setProgress call replaces what was shown
 * before.
 */
#include "features/client_update/presentation/client_update_progress_indicator.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

QString clientUpdateProgressLabel(const ClientUpdateProgress &progress)
{
    switch (progress.stage) {
    case ClientUpdateStage::checking:
        return QStringLiteral("正在获取更新");
    case ClientUpdateStage::downloading: {
        const std::optional<double> fraction = progress.fraction();
        if (!fraction) {
            return QStringLiteral("正在下载更新");
        }
        // Rounding down keeps 100 for a finished download: 999 of 1000 bytes is 99.9 and shows as
        // 99.
        const int percent = std::clamp(static_cast<int>(std::floor(*fraction * 100.0)), 0, 100);
        // Only %1 is replaced; the last percent sign stays as text.
        return QStringLiteral("正在下载 %1%").arg(percent);
    }
    case ClientUpdateStage::verifying:
        return QStringLiteral("正在校验安装包");
    case ClientUpdateStage::installing:
        return QStringLiteral("正在安装并重启");
    }
    // Reached only by a value outside the four stages.
    return {};
}

ClientUpdateProgressIndicator::ClientUpdateProgressIndicator(QWidget *parent)
    : QWidget(parent), _label(new QLabel(this)), _bar(new QProgressBar(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QFont small = _label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    _label->setFont(small);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(6);
    // A radius of 3 is half the fixed height of 6, which makes the ends round.
    _bar->setStyleSheet(QStringLiteral("QProgressBar { border-radius: 3px; } QProgressBar::chunk { border-radius: 3px; }"));
    layout->addWidget(_label);
    layout->addWidget(_bar);
}

void ClientUpdateProgressIndicator::setProgress(const ClientUpdateProgress &progress)
{
    _label->setText(clientUpdateProgressLabel(progress));
    if (const auto fraction = progress.fraction()) {
        // The range comes before the value because a new bar spans 0 to 100 and would ignore a
        // value such as 500. Thousandths move more finely than the label: 1 of 3 bytes gives 333
        // here and 33% in the text.
        _bar->setRange(0, 1000);
        _bar->setValue(static_cast<int>(std::lround(*fraction * 1000.0)));
    } else {
        _bar->setRange(0, 0); // indeterminate
    }
}
