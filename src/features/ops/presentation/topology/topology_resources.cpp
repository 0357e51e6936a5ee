/*
 * Shows how much the modules use: a warning line naming those near their limit, then an expandable
 * section with one card per resource. The constructor fills everything once from the snapshot and
 * the given time; afterwards this code only adjusts the card widths, in resizeEvent(), through the
 * list the constructor filled. New figures therefore need a new widget, which the topology panel
 * creates in each rebuild that has a snapshot.
 */
#include "features/ops/presentation/topology/topology_resources.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/presentation/topology/topology_style.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

constexpr QRgb kHighInk = 0xFFF57C00;
constexpr int kCardGap = 12;
// Smallest width of the summary at which two cards stand side by side.
constexpr int kTwoAcross = 700;

QWidget *resourceCard(const TopologyResource &resource, const QDateTime &now, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *card = opsColumn(parent, 8);
    card->setObjectName(QStringLiteral("topology-resource-") + resource.id);
    card->setAttribute(Qt::WA_StyledBackground);
    // The resource id becomes part of the selector, so it has to consist of characters that a
    // style sheet name accepts. Naming the card in the rule keeps the border off its children.
    card->setStyleSheet(QStringLiteral("#%1 { border: 1px solid %2; border-radius: 16px; }")
                            .arg(card->objectName(), opsCssColor(theme->colorScheme.outlineVariant.value_or(
                                                         theme->colorScheme.outline))));
    card->layout()->setContentsMargins(14, 14, 14, 14);
    card->layout()->addWidget(opsText(topologyResourceName(resource.id), theme->textTheme.titleSmall, card, 1));
    card->layout()->addWidget(topologyResourceMeters(resource, now, card));
    // Both limits are optional and their absence reads differently: no CPU limit means that no
    // quota is set, no memory limit means that there is no sample. Neither is shown as zero.
    const QString quota = resource.cpuLimitCores
                              ? QStringLiteral("CPU限额 ") + topologyCores(*resource.cpuLimitCores) + QStringLiteral(" vCPU")
                              : QStringLiteral("CPU未设独立配额");
    QLabel *checked = opsText(topologyTime(resource.checkedAt) + QStringLiteral(" · ") + quota + QStringLiteral("\n内存限额：")
                                  + (resource.memoryTotalBytes ? topologyBytes(*resource.memoryTotalBytes)
                                                               : QStringLiteral("暂无采样")),
                              theme->textTheme.bodySmall, card);
    checked->setObjectName(QStringLiteral("topology-resource-checked"));
    card->layout()->addWidget(checked);
    return card;
}

} // namespace

// Uses the fewest digits that still give back the same number, and keeps a decimal place on whole
// numbers: 2 becomes "2.0", while 1.5 stays "1.5". Text with an exponent is left alone, as ".0"
// after it would not be a number.
QString topologyCores(double cores)
{
    QString text = QString::number(cores, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

TopologyResourceSummary::TopologyResourceSummary(const TopologySnapshot &snapshot, const QDateTime &now, QWidget *parent)
    : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent);
    setObjectName(QStringLiteral("topology-resources"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    QStringList high;
    for (const TopologyResource &resource : snapshot.resources) {
        if (resource.high(now))
            high << topologyResourceName(resource.id);
    }
    // The warning is placed in the outer layout, not in the section's body, so it stays visible
    // while the section is closed. It is left out when no resource is high.
    if (!high.isEmpty()) {
        auto *row = new QWidget(this);
        row->setObjectName(QStringLiteral("topology-resources-high"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(8);
        auto *glyph = new QLabel(row);
        glyph->setPixmap(opsIcon(OpsIconName::warning, QColor::fromRgba(kHighInk), 20).pixmap(20, 20));
        rowLayout->addWidget(glyph, 0, Qt::AlignTop);
        QLabel *text = opsText(QStringLiteral("占用接近上限：") + high.join(QStringLiteral("、"))
                                   + QStringLiteral("。查看CPU配额与内存限额。"),
                               theme->textTheme.bodyMedium, row);
        text->setObjectName(QStringLiteral("topology-resources-high-text"));
        rowLayout->addWidget(text, 1);
        layout->addWidget(row);
    }
    QWidget *body = opsColumn(this, 12);
    // Says outright that there are no samples, so that an empty section is not taken for zero use.
    if (snapshot.resources.isEmpty()) {
        QLabel *none = opsText(QStringLiteral("暂无有效资源采样，不显示为零占用。"), theme->textTheme.bodyMedium, body);
        none->setObjectName(QStringLiteral("topology-resources-none"));
        body->layout()->addWidget(none);
    }
    // The cards are also kept in the member list, because resizeEvent() sets their widths later.
    for (const TopologyResource &resource : snapshot.resources)
        _cards.append(resourceCard(resource, now, body));
    body->layout()->addWidget(opsWrapRow(_cards, kCardGap, body));
    QLabel *note = opsText(QStringLiteral("CPU占比按WSL2总算力计算；CPU额度按容器配置限额计算。主机内存条为总容量，模块内存条为容器限额。短时采样反映当前负载。"),
                           theme->textTheme.bodySmall, body);
    note->setContentsMargins(0, 12, 0, 12);
    body->layout()->addWidget(note);
    _section = new OpsExpandable({.title = QStringLiteral("各模块资源占用"),
                                  .subtitle = QStringLiteral("85% 提醒 · 95% 高占用 · 编译器计入 API"),
                                  .key = QStringLiteral("topology-resources-section")},
                                 body, this);
    layout->addWidget(_section);
}

// The widths follow from the summary's own width. At 700 each card gets (700 - 12) / 2 = 344, so
// two cards and the gap fill it exactly; at 701 the integer division gives 344 again and leaves
// one pixel over. At 699 each card takes the full 699.
void TopologyResourceSummary::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int width = event->size().width();
    const int cardWidth = width >= kTwoAcross ? (width - kCardGap) / 2 : width;
    for (QWidget *card : std::as_const(_cards)) {
        // Cards that already have the right width are skipped, which spares the layout needless
        // work while only the height changes.
        if (card->width() != cardWidth)
            card->setFixedWidth(cardWidth);
    }
}
