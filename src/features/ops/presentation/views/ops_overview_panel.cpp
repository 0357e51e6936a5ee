/*
 * Turns the overview and health records into columns of text, cards, tiles and rows without any
 * controls. Both apply() methods take the same path: the slice decides whether anything has to be
 * redrawn, an absent record leads to showMissing(), and a present one is laid out in a new column
 * that showColumn() receives once it is complete. Record and failure are independent, so a record
 * that arrives with a failure is still shown, under a banner with the failure's message. The
 * health column ends with the screen-sharing card, which a free function builds from prepared
 * lines.
 */
#include "features/ops/presentation/views/ops_overview_panel.h"

#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "features/ops/admin_ui/ops_console_texts.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int kCardGap = 12;
constexpr int kPillGap = 8;

// Makes one pill for each name and value pair, in the order the group holds them, so a new metric
// in the record appears here without a change. The tiles get no colour of their own.
QWidget *metricSection(const QString &title, const OpsMetricGroup &group, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *section = opsColumn(parent, 8);
    section->layout()->addWidget(opsText(title, theme->textTheme.titleMedium, section, 1));
    QList<QWidget *> pills;
    for (const auto &[name, value] : group.metrics) {
        pills.append(opsMetricTile(opsMetricLabel(name), QString::number(value), std::nullopt,
                                   QStringLiteral("ops-metric-pill"), section));
    }
    section->layout()->addWidget(opsWrapRow(pills, kPillGap, section));
    return section;
}

} // namespace

OpsOverviewPanel::OpsOverviewPanel(QWidget *parent) : OpsPanelFrame(QStringLiteral("ops-overview-panel"), parent)
{
    // Sends the starting state, neither record nor failure, through the normal update path, so the
    // text for absent data is kept in one place.
    apply(std::nullopt, std::nullopt);
}

void OpsOverviewPanel::apply(const std::optional<OpsOverview> &overview, const std::optional<ApiFailure> &failure)
{
    if (!_slice.update(overview, failure))
        return;
    // Must come before any use of the record: the code below dereferences overview without testing
    // it again.
    if (!overview) {
        showMissing(QStringLiteral("暂无总览"), failure, QStringLiteral("还没有加载到运营总览。"));
        return;
    }
    const auto theme = VantrelTheme::of(this);
    QWidget *column = opsColumn(this, 16);
    // layout() returns a plain QLayout pointer and static_cast checks nothing at run time, so this
    // relies on opsColumn() installing a QVBoxLayout. The health panel and the screen-sharing card
    // rely on the same.
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    layout->addWidget(opsText(QStringLiteral("运营总览"), theme->textTheme.titleLarge, column, 1));
    if (failure)
        layout->addWidget(opsStatusBanner(failure->message(), true, column));
    layout->addWidget(opsText(QStringLiteral("生成时间 ") + formatOpsNullableDate(overview->generatedAt),
                              theme->textTheme.bodyMedium, column, 1));
    // Looks one metric up by its key in the group. The optional goes to the card as it is, so an
    // absent metric stays distinct from zero; for the highlight, absent counts as 0. With
    // highlights set, 3 open reports stand out while 0 or no value does not; the two "active"
    // cards pass false and stay plain at any count.
    const auto card = [&](const QString &label, const OpsMetricGroup &group, const char *metric, OpsIconName icon,
                          bool highlights) {
        const auto value = group.metric(QString::fromLatin1(metric));
        return opsSummaryCard(label, value, icon, highlights && value.value_or(0) > 0, column);
    };
    layout->addWidget(opsWrapRow({card(QStringLiteral("有效用户"), overview->users, "active", OpsIconName::people, false),
                                  card(QStringLiteral("有效岛屿"), overview->islands, "active", OpsIconName::landscape, false),
                                  card(QStringLiteral("待处理报告"), overview->reports, "open", OpsIconName::flag, true),
                                  card(QStringLiteral("事件积压"), overview->domainEvents, "pending",
                                       OpsIconName::pendingActions, true)},
                                 kCardGap, column));
    // Points into the record instead of copying the groups, which holds because overview outlives
    // the loop. The titles are Chinese text in plain char literals, hence fromUtf8 below, whereas
    // the ASCII metric keys above can use fromLatin1.
    const std::pair<const char *, const OpsMetricGroup *> sections[] = {
        {"用户", &overview->users},   {"岛屿", &overview->islands}, {"语音房", &overview->voice},
        {"语音气泡", &overview->voiceBubbles}, {"媒体", &overview->media}, {"报告", &overview->reports},
        {"事件队列", &overview->domainEvents}};
    for (const auto &[title, group] : sections) {
        layout->addWidget(metricSection(QString::fromUtf8(title), *group, column));
    }
    layout->addWidget(opsDivider(column));
    layout->addWidget(opsText(QStringLiteral("最近审计：") + formatOpsNullableDate(overview->latestAuditAt)
                                  + QStringLiteral("\n最近运行事件：")
                                  + formatOpsNullableDate(overview->latestOperationalEventAt),
                              theme->textTheme.bodyMedium, column));
    showColumn(column);
}

OpsHealthPanel::OpsHealthPanel(QWidget *parent) : OpsPanelFrame(QStringLiteral("ops-health-panel"), parent)
{
    apply(std::nullopt, std::nullopt);
}

void OpsHealthPanel::apply(const std::optional<OpsHealth> &health, const std::optional<ApiFailure> &failure)
{
    // The failure is compared along with the record, so a new failure over unchanged health data
    // can still bring up its banner.
    if (!_slice.update(health, failure))
        return;
    if (!health) {
        showMissing(QStringLiteral("暂无健康检查"), failure, QStringLiteral("还没有加载到系统健康数据。"));
        return;
    }
    const auto theme = VantrelTheme::of(this);
    QWidget *column = opsColumn(this, 12);
    auto *layout = static_cast<QVBoxLayout *>(column->layout());
    auto *header = new QWidget(column);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    auto *icon = new QLabel(header);
    // Icon, colour and the text beside it all derive from the one overall status; the rows below
    // use each check's own status, so a single check can differ from the header.
    icon->setPixmap(opsIcon(opsStatusIcon(health->status), opsStatusColor(health->status, *theme), 26).pixmap(26, 26));
    headerRow->addWidget(icon);
    QLabel *status = opsText(QStringLiteral("依赖状态：") + opsReadableStatus(health->status), theme->textTheme.titleLarge,
                             header, 1);
    status->setObjectName(QStringLiteral("ops-health-status"));
    headerRow->addWidget(status, 1);
    layout->addWidget(header);
    if (failure)
        layout->addWidget(opsStatusBanner(failure->message(), true, column));
    layout->addWidget(opsText(QStringLiteral("检查时间 ") + formatOpsNullableDate(health->checkedAt),
                              theme->textTheme.bodyMedium, column, 1));
    for (const OpsHealthCheck &check : health->checks) {
        layout->addWidget(opsListItem({.title = check.name + QStringLiteral(" · ") + opsReadableStatus(check.status),
                                       .subtitle = {check.message},
                                       .leading = opsStatusIcon(check.status),
                                       .leadingColor = opsStatusColor(check.status, *theme),
                                       .key = QStringLiteral("ops-health-check")},
                                      column));
    }
    // Added even when the record has no screen-sharing block: the optional is passed on, and
    // opsScreenSharingLines() decides which lines stand for its absence.
    layout->addWidget(opsScreenSharingPanel(health->screenSharing, column));
    showColumn(column);
}

QWidget *opsScreenSharingPanel(const std::optional<OpsScreenSharingOverview> &overview, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    QWidget *card = opsColumn(parent, 8);
    card->setObjectName(QStringLiteral("ops-screen-sharing-panel"));
    auto *layout = static_cast<QVBoxLayout *>(card->layout());
    layout->setContentsMargins(0, 16, 0, 0);
    layout->addWidget(opsText(QStringLiteral("屏幕共享"), theme->textTheme.titleLarge, card, 1));
    // Built once before the loop, since all chips share it.
    const auto chipSheet =
        QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 4px 10px; }")
            .arg(opsCssColor(theme->colorScheme.surfaceContainerLow.value_or(theme->colorScheme.surface)));
    // The wording and order come from opsScreenSharingLines(); this loop just maps a line's kind
    // to a widget. The switch has no default, so a compiler can warn when a kind is added, and an
    // unhandled kind would put nothing in the card.
    for (const OpsScreenLine &line : opsScreenSharingLines(overview)) {
        switch (line.kind) {
        case OpsScreenLine::Kind::line: {
            QLabel *label = opsText(line.text, theme->textTheme.bodyMedium, card);
            label->setObjectName(QStringLiteral("ops-screen-line"));
            layout->addWidget(label);
            break;
        }
        case OpsScreenLine::Kind::sectionTitle:
            layout->addWidget(opsText(line.text, theme->textTheme.titleMedium, card));
            break;
        case OpsScreenLine::Kind::divider: layout->addWidget(opsDivider(card)); break;
        case OpsScreenLine::Kind::chips: {
            QList<QWidget *> chips;
            // A single chips line holds a whole list, which becomes one wrapping row and not a row
            // per chip.
            for (const QString &chip : line.chips) {
                QLabel *label = opsText(chip, theme->textTheme.labelMedium, card, 1);
                label->setObjectName(QStringLiteral("ops-screen-chip"));
                label->setStyleSheet(chipSheet);
                chips.append(label);
            }
            layout->addWidget(opsWrapRow(chips, 8, card));
            break;
        }
        }
    }
    return card;
}
