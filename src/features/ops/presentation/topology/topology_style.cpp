/*
 * Turns topology values (statuses, probes, source words, times, byte counts, percentages) into the
 * texts, colours and small widgets that present them. The text and colour functions hold no state;
 * the badge and the meters are built from them. topologyResourceMeters picks the figures of a
 * sample, meter() builds each labelled bar, and two layout widgets switch between a row and a
 * stack as their width changes. The widget functions read the theme through their parent, so they
 * need one that is not null.
 */
#include "features/ops/presentation/topology/topology_style.h"

#include "design/theme/vantrel_theme.h"
#include "features/ops/presentation/views/ops_controls.h"
#include "features/ops/presentation/views/ops_icons.h"
#include "features/ops/presentation/views/ops_shared_views.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A thin bar filled to the share, in the meter's colour.
class TopologyMeterBar final : public QWidget {
public:
    // Keeps the values as given; the percentage is limited only when painting. Both colours are
    // fixed for the bar's life, so a changed reading needs a new bar.
    TopologyMeterBar(std::optional<double> percent, QColor fill, QColor track, QWidget *parent)
        : QWidget(parent), _percent(percent), _fill(fill), _track(track)
    {
        // The corner radius of 2 used in painting is half of this height, which makes the ends
        // round; change the two together.
        setFixedHeight(4);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_track);
        painter.drawRoundedRect(rect(), 2, 2);
        // A missing percentage counts as 0 and leaves the bare track. The clamp keeps a reading
        // above 100 inside the bar: 130 gives 1.3, drawn as 1.0.
        const double share = std::clamp(_percent.value_or(0) / 100.0, 0.0, 1.0);
        if (share > 0) {
            painter.setBrush(_fill);
            // The fractional rectangle keeps part pixels: 37.5 % of a 101 px bar is 37.875 px
            // wide, and antialiasing shows the rest.
            painter.drawRoundedRect(QRectF(0, 0, width() * share, height()), 2, 2);
        }
    }

private:
    std::optional<double> _percent;
    QColor _fill;
    QColor _track;
};

// A meter's label and value: side by side when both fit, else the value on its own line under
// the label, so that a narrow card never cuts the figure.
class MeterHeading final : public QWidget {
public:
    // Takes over both labels by making itself their parent, then lays them out as a row;
    // resizeEvent decides later whether the row holds.
    MeterHeading(QLabel *label, QLabel *value, QWidget *parent) : QWidget(parent), _label(label), _value(value)
    {
        _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        _layout->setContentsMargins(0, 0, 0, 0);
        _layout->setSpacing(kGap);
        label->setParent(this);
        value->setParent(this);
        // The label keeps its width; the value takes the rest, or its own line.
        label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        value->setMinimumWidth(0);
        // Ignored makes the layout disregard the value's own width hint, so the value simply gets
        // what the label leaves. The row therefore never forces a card wider, and resizeEvent has
        // to check whether the text really fits.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        _layout->addWidget(label);
        _layout->addWidget(value, 1);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        // The width is that of the row form even while stacked, so a parent that can give more
        // room learns how much would bring the row back. The height comes from the layout as it
        // stands now.
        return {_label->sizeHint().width() + kGap + _value->sizeHint().width(), QWidget::sizeHint().height()};
    }
    // With no minimum width a parent may shrink the heading below its text width; that is what
    // lets resizeEvent see a narrow width and stack the two.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, QWidget::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // Measured from the labels' hints, not from their current sizes, which depend on the
        // present direction. With a label of 40 and a value of 60, a width of 104 is a row and 103
        // a stack.
        const bool fits = width() >= _label->sizeHint().width() + kGap + _value->sizeHint().width();
        const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Acts only when the direction flips. Without this test each resize would ask for new
        // geometry, which can in turn cause another resize.
        if (_layout->direction() != direction) {
            _layout->setDirection(direction);
            _layout->setSpacing(fits ? kGap : 0);
            // In a row the figure ends at the right edge; on its own line it starts under the
            // label.
            _value->setAlignment((fits ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
            // The stack is taller than the row, so the parent layout has to ask for the height
            // again.
            updateGeometry();
        }
        QWidget::resizeEvent(event);
    }

private:
    static constexpr int kGap = 4;
    QLabel *_label;
    QLabel *_value;
    QBoxLayout *_layout;
};

// The two meters of a resource: one row shared equally from 240 px, else stacked.
class MeterPair final : public QWidget {
public:
    // Becomes the parent of both meters and gives them the same stretch, which splits the row
    // evenly between them.
    MeterPair(QWidget *first, QWidget *second, QWidget *parent) : QWidget(parent)
    {
        _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        _layout->setContentsMargins(0, 0, 0, 0);
        _layout->setSpacing(kRowGap);
        first->setParent(this);
        second->setParent(this);
        _layout->addWidget(first, 1);
        _layout->addWidget(second, 1);
    }

    // A zero minimum width lets the card become narrower than two meters side by side, so that the
    // stacked form can be reached at all.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, QWidget::minimumSizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // 240 px still is a row, 239 px a stack. As in the heading, the layout is touched only on
        // a change, and the gap changes along with the direction.
        const bool row = width() >= kRowFrom;
        const auto direction = row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (_layout->direction() != direction) {
            _layout->setDirection(direction);
            _layout->setSpacing(row ? kRowGap : kStackGap);
            updateGeometry();
        }
        QWidget::resizeEvent(event);
    }

private:
    static constexpr int kRowFrom = 240;
    static constexpr int kRowGap = 12;
    static constexpr int kStackGap = 6;
    QBoxLayout *_layout;
};

// Builds one meter: a heading above a bar. The key names the box, and with "-value" added the
// figure, so both can be found by object name. The text and the percentage come separately, since
// a value can be known without its share.
QWidget *meter(const QString &label, const QString &value, std::optional<double> percent, const QString &key,
               QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *box = new QWidget(parent);
    box->setObjectName(key);
    // An unknown percentage is stored as an invalid variant, which keeps it apart from a real 0.
    box->setProperty("percent", percent ? QVariant(*percent) : QVariant());
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    VantrelTextStyle small = theme->textTheme.labelSmall;
    small.size = 11;
    // The figure and the filled part share this colour, so a reading near its limit stands out in
    // both.
    const QColor color = topologyMeterColor(*theme, percent);
    VantrelTextStyle figure = small;
    figure.weight = 600;
    figure.color = color.rgba();
    QLabel *text = opsText(value, figure, box, 1);
    text->setObjectName(key + QStringLiteral("-value"));
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(new MeterHeading(opsText(label, small, box, 1), text, box));
    // The theme's container and outline variant colours are optional; each falls back to a base
    // colour of the scheme.
    const QColor track = QColor::fromRgba(theme->colorScheme.surfaceContainerHighest.value_or(theme->colorScheme.surface));
    const QColor fill = percent ? color
                                : QColor::fromRgba(theme->colorScheme.outlineVariant.value_or(theme->colorScheme.outline));
    layout->addWidget(new TopologyMeterBar(percent, fill, track, box));
    // The tooltip repeats label and value in full, which helps where the card is too narrow for
    // them.
    box->setToolTip(label + QStringLiteral("：") + value);
    return box;
}

// There is no default case, so that a compiler can warn about a new status without an icon. The
// return after the switch serves values outside the enum.
OpsIconName statusIcon(TopologyStatus status)
{
    switch (status) {
    case TopologyStatus::healthy: return OpsIconName::checkCircle;
    case TopologyStatus::degraded: return OpsIconName::warning;
    case TopologyStatus::down: return OpsIconName::error;
    case TopologyStatus::unknown: return OpsIconName::help;
    case TopologyStatus::disabled: return OpsIconName::pauseCircle;
    }
    return OpsIconName::help;
}

} // namespace

// The probe changes only the wording of healthy and down: a transport probe shows that the target
// can be reached, not that it works, so the text says just that. An empty probe compares unequal
// to transport and gives the general words.
QString topologyStatusLabel(TopologyStatus status, std::optional<TopologyProbe> probe)
{
    const bool transport = probe == TopologyProbe::transport;
    switch (status) {
    case TopologyStatus::healthy: return transport ? QStringLiteral("可达 · HTTPS") : QStringLiteral("正常");
    case TopologyStatus::degraded: return QStringLiteral("部分异常");
    case TopologyStatus::down: return transport ? QStringLiteral("探测失败") : QStringLiteral("不可用");
    case TopologyStatus::unknown: return QStringLiteral("未知");
    case TopologyStatus::disabled: return QStringLiteral("已停用");
    }
    return QStringLiteral("未知");
}

QString topologyProbeLabel(TopologyProbe probe)
{
    switch (probe) {
    case TopologyProbe::process: return QStringLiteral("进程");
    case TopologyProbe::host: return QStringLiteral("主机");
    case TopologyProbe::transport: return QStringLiteral("HTTPS 传输");
    case TopologyProbe::dependency: return QStringLiteral("依赖检查");
    case TopologyProbe::business: return QStringLiteral("业务检查");
    case TopologyProbe::configuration: return QStringLiteral("配置");
    case TopologyProbe::none: return QStringLiteral("无观测");
    }
    return QStringLiteral("无观测");
}

// Matches the exact source words. Any other text, an empty one included, reads as not observed.
QString topologySourceLabel(const QString &source)
{
    if (source == u"runtime")
        return QStringLiteral("API 运行时");
    if (source == u"host-agent")
        return QStringLiteral("主机采集器");
    if (source == u"api-readiness")
        return QStringLiteral("API 就绪检查（缓存快照）");
    return QStringLiteral("无观测");
}

// An unrecognised word falls to "无连接证据", so unknown evidence is never shown as a measured
// connection.
QString topologyEvidenceLabel(const QString &evidence)
{
    if (evidence == u"measured")
        return QStringLiteral("实测");
    if (evidence == u"dependency")
        return QStringLiteral("依赖检查");
    if (evidence == u"configured")
        return QStringLiteral("仅配置连接");
    return QStringLiteral("无连接证据");
}

// The table is built once, on the first call. An id it does not hold is returned as it is, so a
// new resource still has a visible name.
QString topologyResourceName(const QString &id)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("home"), QStringLiteral("家庭主机")},  {QStringLiteral("api"), QStringLiteral("API")},
        {QStringLiteral("postgres"), QStringLiteral("PostgreSQL")}, {QStringLiteral("redis"), QStringLiteral("Redis")},
        {QStringLiteral("worker"), QStringLiteral("Worker")},   {QStringLiteral("caddy"), QStringLiteral("Caddy")},
        {QStringLiteral("tunnel"), QStringLiteral("Cloudflare Tunnel")}};
    return names.value(id, id);
}

QString topologyTime(const TopologyInstant &instant)
{
    if (!instant)
        return QStringLiteral("尚无观测时间");
    // Converted to UTC before formatting, so the suffix holds whatever time zone the instant
    // carries.
    return instant->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

QString topologyBytes(double bytes)
{
    static const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int divisions = 0;
    // Divides until the number is below 1024 or the last unit is reached; the limit of 4 keeps the
    // index inside the five units. 1536 becomes 1.5 after one division and reads "1.5 KiB"; 1023
    // is not divided and reads "1023 B", without a decimal.
    while (bytes >= 1024 && divisions < 4) {
        bytes /= 1024;
        ++divisions;
    }
    return QString::number(bytes, 'f', divisions == 0 ? 0 : 1) + u' ' + QString::fromLatin1(units[divisions]);
}

QString topologyUptime(double seconds)
{
    // Rounds down to whole seconds, so the microseconds are a fixed run of zeros. 90061.7 becomes
    // 90061, which gives 25 hours, 1 minute and 1 second: "25:01:01.000000".
    const auto whole = static_cast<qint64>(std::floor(seconds));
    return QString::number(whole / 3600) + u':' + QStringLiteral("%1").arg((whole / 60) % 60, 2, 10, QLatin1Char('0'))
           + u':' + QStringLiteral("%1").arg(whole % 60, 2, 10, QLatin1Char('0')) + QStringLiteral(".000000");
}

// Disabled is tested first because it is a setting, not an observation, and does not go out of
// date. After that either sign of staleness, the caller's flag or the node's own age, hides the
// last status.
TopologyStatus topologyNodeStatus(const TopologyNode &node, const QDateTime &now, bool stale)
{
    if (node.status == TopologyStatus::disabled)
        return TopologyStatus::disabled;
    return stale || node.isStale(now) ? TopologyStatus::unknown : node.status;
}

// Unknown and disabled share a muted colour; their icon and label tell them apart.
QColor topologyStatusColor(const VantrelTheme &theme, TopologyStatus status)
{
    const auto &scheme = theme.colorScheme;
    switch (status) {
    case TopologyStatus::healthy: return QColor::fromRgba(scheme.primary);
    case TopologyStatus::degraded: return QColor::fromRgba(scheme.tertiary);
    case TopologyStatus::down: return QColor::fromRgba(scheme.error);
    case TopologyStatus::unknown:
    case TopologyStatus::disabled: return QColor::fromRgba(scheme.onSurfaceVariant.value_or(scheme.onSurface));
    }
    return QColor::fromRgba(scheme.onSurface);
}

// The higher limit must be tested first, or 96 would stop at orange. 84.9 is primary, 85 orange,
// 95 error; a missing percentage is primary too.
QColor topologyMeterColor(const VantrelTheme &theme, std::optional<double> percent)
{
    if (percent && *percent >= 95)
        return QColor::fromRgba(theme.colorScheme.error);
    if (percent && *percent >= 85)
        return QColor(0xF5, 0x7C, 0x00);
    return QColor::fromRgba(theme.colorScheme.primary);
}

// Builds a row of icon and text. The colour applies to the icon only, while the text keeps the
// theme's label style.
QWidget *topologyStatusBadge(TopologyStatus status, std::optional<TopologyProbe> probe, bool overall, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *badge = new QWidget(parent);
    badge->setObjectName(QStringLiteral("topology-status-badge"));
    auto *layout = new QHBoxLayout(badge);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    const QColor color = topologyStatusColor(*theme, status);
    auto *icon = new QLabel(badge);
    icon->setPixmap(opsIcon(statusIcon(status), color, 18).pixmap(18, 18));
    layout->addWidget(icon);
    // For an overall status, down means that something in the whole is failing, so it gets its own
    // words and the probe plays no part. Other statuses read the same in both uses.
    const QString text = overall && status == TopologyStatus::down ? QStringLiteral("存在异常")
                                                                   : topologyStatusLabel(status, probe);
    QLabel *label = opsText(text, theme->textTheme.labelMedium, badge, 1);
    label->setObjectName(QStringLiteral("topology-status-text"));
    layout->addWidget(label);
    layout->addStretch(1);
    return badge;
}

// Returns either one label or a pair of meters, both children of the parent; the caller still has
// to place the result in a layout.
QWidget *topologyResourceMeters(const TopologyResource &resource, const QDateTime &now, QWidget *parent)
{
    const auto theme = VantrelTheme::of(parent);
    // An expired sample returns early, so old figures never appear as current ones.
    if (resource.isStale(now)) {
        VantrelTextStyle small = theme->textTheme.bodySmall;
        small.size = 12;
        QLabel *expired = opsText(QStringLiteral("资源采样过期"), small, parent);
        expired->setObjectName(QStringLiteral("topology-resource-expired"));
        return expired;
    }
    // The share of the quota is preferred whenever it is known, and the label below changes with
    // it, since the two percentages have different bases.
    const bool quota = resource.cpuQuotaPercent.has_value();
    const std::optional<double> cpu = quota ? resource.cpuQuotaPercent : resource.cpuPercent;
    const QString cpuText = cpu ? QString::number(*cpu, 'f', 1) + u'%' : QStringLiteral("暂无采样");
    const std::optional<double> memory = resource.memoryPercent();
    // Used bytes may be known without a percentage. 1610612736 bytes at 37.6 % read "1.5 GiB ·
    // 38%"; without the percentage they read "1.5 GiB · ?%", and the bar stays empty.
    const QString memoryText = !resource.memoryUsedBytes
                                   ? QStringLiteral("暂无采样")
                                   : topologyBytes(*resource.memoryUsedBytes) + QStringLiteral(" · ")
                                         + (memory ? QString::number(*memory, 'f', 0) : QStringLiteral("?")) + u'%';
    QList<QWidget *> meters{meter(quota ? QStringLiteral("CPU额度") : QStringLiteral("CPU占比"), cpuText, cpu,
                                  QStringLiteral("topology-meter-cpu"), parent),
                            meter(QStringLiteral("内存"), memoryText, memory, QStringLiteral("topology-meter-memory"), parent)};
    QWidget *row = new MeterPair(meters[0], meters[1], parent);
    row->setObjectName(QStringLiteral("topology-resource-meters"));
    return row;
}
