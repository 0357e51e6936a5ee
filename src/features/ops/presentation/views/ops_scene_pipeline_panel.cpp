/*
 * Lays the scene pipeline record out as a mode banner followed by four sections of metric tiles,
 * with the latest change time and a note at the end. apply() leaves early when the slice reports
 * no change and shows the missing-data text when there is no record; otherwise it fills a new
 * column from top to bottom and passes it to showColumn(). The helpers above it hold no state:
 * colours come from the theme of the parent they are given, and the caller decides which numbers
 * count as a warning.
 */
#include "features/ops/presentation/views/ops_scene_pipeline_panel.h"

#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "features/ops/admin_ui/ops_console_texts.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kMetricMinimumWidth = 128;
constexpr int kSectionGap = 8;
constexpr int kSectionSpaceBelow = 24;

QRgb modeColor(OpsScenePipelineMode mode, const VantrelColorScheme &scheme)
{
    switch (mode) {
    // outline and tertiary are plain colour numbers here, with 0 taken as not set; 0 would
    // otherwise draw as fully transparent. Opaque black is 0xff000000, not 0, so a theme can still
    // use it.
    case OpsScenePipelineMode::disabled: return scheme.outline ? scheme.outline : scheme.onBackground;
    case OpsScenePipelineMode::blocked: return scheme.error;
    case OpsScenePipelineMode::optional: return scheme.tertiary ? scheme.tertiary : scheme.secondary;
    case OpsScenePipelineMode::required: return scheme.primary;
    }
    // Reached just for a value outside the four enumerators; such a mode is drawn like required.
    return scheme.primary;
}

QWidget *modeBanner(OpsScenePipelineMode mode, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    const OpsScenePipelineModeText text = opsScenePipelineModeText(mode);
    const QRgb tone = modeColor(mode, theme->colorScheme);
    auto *banner = new QWidget(parent);
    banner->setObjectName(QStringLiteral("ops-scene-pipeline-mode-banner"));
    banner->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps fill and border off the icon and labels inside. The fill is the mode
    // colour at a tenth of its strength, the border the colour itself.
    banner->setStyleSheet(QStringLiteral("#ops-scene-pipeline-mode-banner { background: %1; border: 1px solid %2;"
                                         " border-radius: 8px; }")
                              .arg(opsCssColor(withOpacity(tone, 0.1)), opsCssColor(tone)));
    const QString labelLine = QStringLiteral("场景管线模式：") + text.label;
    banner->setAccessibleName(labelLine);
    auto *row = new QHBoxLayout(banner);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    auto *icon = new QLabel(banner);
    icon->setPixmap(opsIcon(text.icon, argb(tone), 28).pixmap(28, 28));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout();
    VantrelTextStyle title = theme->textTheme.titleMedium;
    // A pale mode colour (the light theme's gold) tints the box; its label is drawn deeper to read.
    const QColor toneColour = argb(tone);
    // darker(260) divides the HSV value by 2.6. A gold such as #FFE082 has lightness (255 + 130) /
    // 2 / 255, about 0.75, so it is over the limit and its brightest channel falls from 255 to 98.
    // At 0.7 or below the tone is used unchanged. title is a copy, so the theme's own style keeps
    // its colour, and the icon and border keep the tone.
    title.color = toneColour.lightnessF() > 0.7 ? toneColour.darker(260).rgba() : tone;
    QLabel *label = opsText(labelLine, title, banner, 1);
    label->setObjectName(QStringLiteral("ops-scene-pipeline-mode"));
    lines->addWidget(label);
    lines->addWidget(opsText(text.description, theme->textTheme.bodyMedium, banner));
    row->addLayout(lines, 1);
    return banner;
}

// The warning flag picks the error colour and is also stored as a dynamic property, so the state
// can be read from the tile without comparing colours.
QWidget *pipelineMetric(const QString &label, const QString &value, bool warning, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *tile = opsMetricTile(label, value, warning ? theme->colorScheme.error : theme->colorScheme.onSurface,
                                  QStringLiteral("ops-scene-pipeline-metric"), parent);
    tile->setProperty("warning", warning);
    tile->setMinimumWidth(kMetricMinimumWidth);
    return tile;
}

// The tiles are arguments and so are made before the section exists; callers therefore give them
// the outer column as parent, and opsWrapRow() then puts them in the section's row.
QWidget *section(const QString &title, const QList<QWidget *> &metrics, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *column = opsColumn(parent, kSectionGap);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    layout->setContentsMargins(0, 0, 0, kSectionSpaceBelow);
    layout->addWidget(opsText(title, theme->textTheme.titleMedium, column, 1));
    layout->addWidget(opsWrapRow(metrics, kSectionGap, column));
    return column;
}

QString n(qint64 value)
{
    return QString::number(value);
}

} // namespace

OpsScenePipelinePanel::OpsScenePipelinePanel(QWidget *parent)
    : OpsPanelFrame(QStringLiteral("ops-scene-pipeline"), parent)
{
    apply(std::nullopt, std::nullopt);
}

void OpsScenePipelinePanel::apply(const std::optional<OpsScenePipelineOverview> &overview,
                                  const std::optional<ApiFailure> &failure)
{
    if (!_slice.update(overview, failure))
        return;
    if (!overview) {
        showMissing(QStringLiteral("场景管线数据不可用"), failure, QStringLiteral("还没有加载到场景管线状态。"));
        return;
    }
    const auto theme = VantrelTheme::of(this);
    // A reference, not a copy; it is valid because the empty case has already returned.
    const OpsScenePipelineOverview &o = *overview;
    QWidget *column = opsColumn(this, 16);
    column->setObjectName(QStringLiteral("ops-scene-pipeline-panel"));
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    layout->addWidget(opsText(QStringLiteral("P1 场景管线"), theme->textTheme.titleLarge, column, 1));
    layout->addWidget(modeBanner(o.mode, column));
    if (failure)
        layout->addWidget(opsStatusBanner(failure->message(), true, column));
    // The sum of the two counts that the next section shows singly: 2 active patches and 1
    // unlinked proposal give 3 here and two warning tiles below. With 2 and 0 the total still
    // warns, but just the first tile below does.
    const qint64 blockers = o.blockers.activeV1Patches + o.blockers.unlinkedProposals;
    // Ready and total share one tile as text, such as "40 / 42". The incomplete count is read from
    // its own field, not worked out from these two, and does not warn even when above 0.
    layout->addWidget(section(QStringLiteral("基线覆盖"),
                              {pipelineMetric(QStringLiteral("已就绪 / 总岛屿"),
                                              n(o.islands.ready) + QStringLiteral(" / ") + n(o.islands.total), false,
                                              column),
                               pipelineMetric(QStringLiteral("未完成"), n(o.islands.incomplete), false, column),
                               pipelineMetric(QStringLiteral("阻断项"), n(blockers), blockers > 0, column)},
                              column));
    layout->addWidget(section(QStringLiteral("迁移阻断"),
                              {pipelineMetric(QStringLiteral("活跃 v1 Patch"), n(o.blockers.activeV1Patches),
                                      o.blockers.activeV1Patches > 0, column),
                               pipelineMetric(QStringLiteral("未关联 Proposal"), n(o.blockers.unlinkedProposals),
                                      o.blockers.unlinkedProposals > 0, column)},
                              column));
    // Receipt counts are informative: all five tiles pass false, so neither legacy nor expired
    // receipts turn red.
    layout->addWidget(section(
        QStringLiteral("成功收据"),
        {pipelineMetric(QStringLiteral("24 小时"), n(o.receipts.last24Hours.succeeded), false, column),
         pipelineMetric(QStringLiteral("24 小时 legacy"), n(o.receipts.last24Hours.legacy), false, column),
         pipelineMetric(QStringLiteral("7 天"), n(o.receipts.last7Days.succeeded), false, column),
         pipelineMetric(QStringLiteral("7 天 legacy"), n(o.receipts.last7Days.legacy), false, column),
         pipelineMetric(QStringLiteral("已过期"), n(o.receipts.expired), false, column)},
        column));
    // Text and warning for a tile must be taken from the same window; mixing the two would colour
    // the 24-hour figures by the 7-day state.
    layout->addWidget(section(QStringLiteral("运行事件"),
                              {pipelineMetric(QStringLiteral("24 小时"), opsEventWindowText(o.events.last24Hours),
                                      opsEventWindowWarns(o.events.last24Hours), column),
                               pipelineMetric(QStringLiteral("7 天"), opsEventWindowText(o.events.last7Days),
                                      opsEventWindowWarns(o.events.last7Days), column)},
                              column));
    layout->addWidget(opsDivider(column));
    layout->addWidget(opsText(QStringLiteral("最近成功变更：") + formatOpsNullableDate(o.receipts.latestSucceededAt),
                              theme->textTheme.bodyMedium, column));
    layout->addWidget(opsText(QStringLiteral("场景管线仅供查看，开关和数据修复需通过发布流程完成。"),
                              theme->textTheme.bodySmall, column));
    // Called last, when the column already has all its children.
    showColumn(column);
}
