#include "features/island_map/presentation/island_map_huds.h"

#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QPainter>

namespace {

VantrelIconButton *controlButton(VantrelIcon icon, const QString &tooltip, const QString &key,
                                 const std::function<void()> &press, QWidget *parent)
{
    auto *button = new VantrelIconButton({.icon = icon, .label = tooltip, .key = key}, parent);
    button->setObjectName(key);
    button->setEnabled(bool(press));
    if (press) {
        QObject::connect(button, &QAbstractButton::clicked, button, [press] { press(); });
    }
    return button;
}

// A small swatch of the legend: a dot in the item's colour.
class LegendSwatch final : public QWidget {
public:
    LegendSwatch(QRgb colour, QWidget *parent) : QWidget(parent), _colour(colour) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(_colour));
        painter.drawEllipse(QRectF(3, 3, 10, 10));
    }

private:
    QRgb _colour;
};

} // namespace

QString islandMapSummary(const IslandMap &map)
{
    if (map.truncated) {
        return QStringLiteral("显示 %1 / %2 座岛").arg(map.nodes.size()).arg(map.totalNodeCount);
    }
    return QStringLiteral("%1 座岛 · %2 条关系").arg(map.totalNodeCount).arg(map.edges.size());
}

IslandMapIdentityHud::IslandMapIdentityHud(const IslandMap &map, std::function<void()> back, double textScale,
                                           QWidget *parent)
    : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(6, 6, 12, 6);
    row->setSpacing(8);
    row->addWidget(controlButton(VantrelIcon::back, QStringLiteral("返回岛屿"), QStringLiteral("island-map-back"), back,
                                 content));
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    auto *title = new VantrelText(QStringLiteral("群岛地图"),
                                  VantrelText::tinted(theme->textTheme.titleMedium, 0xFF29445F, 600), content, 1);
    title->setObjectName(QStringLiteral("island-map-title"));
    column->addWidget(title);
    if (textScale <= 1.4) {
        auto *summary = new VantrelText(islandMapSummary(map),
                                        VantrelText::tinted(theme->textTheme.bodySmall, 0xFF526B82), content, 1);
        summary->setObjectName(QStringLiteral("island-map-summary"));
        column->addWidget(summary);
    }
    row->addLayout(column, 1);
    auto *surface = new VantrelHudSurface(content, VantrelHudSurfaceStyle::identity, QMargins(), this);
    surface->setObjectName(QStringLiteral("island-map-identity-hud"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
    setFixedHeight(64);
    setMaximumWidth(360);
}

IslandMapViewControls::IslandMapViewControls(bool vertical, Actions actions, QWidget *parent) : QWidget(parent)
{
    auto *content = new QWidget;
    QBoxLayout *box = vertical ? static_cast<QBoxLayout *>(new QVBoxLayout(content)) : new QHBoxLayout(content);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(4);
    box->addWidget(controlButton(VantrelIcon::remove, QStringLiteral("缩小地图"), QStringLiteral("island-map-zoom-out"),
                                 actions.zoomOut, content));
    box->addWidget(controlButton(VantrelIcon::add, QStringLiteral("放大地图"), QStringLiteral("island-map-zoom-in"),
                                 actions.zoomIn, content));
    if (!vertical) {
        box->addWidget(controlButton(VantrelIcon::centerFocus, QStringLiteral("显示全部"),
                                     QStringLiteral("island-map-fit"), actions.showAll, content));
        box->addWidget(controlButton(VantrelIcon::refresh, QStringLiteral("刷新地图"),
                                     QStringLiteral("island-map-refresh"), actions.refresh, content));
    }
    auto *surface = new VantrelHudSurface(content, VantrelHudSurfaceStyle::navigation, QMargins(), this);
    surface->setObjectName(QStringLiteral("island-map-view-controls"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
}

IslandMapLegend::IslandMapLegend(QWidget *parent) : QWidget(parent)
{
    const auto theme = VantrelTheme::of(parent);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    struct Item {
        QRgb colour;
        const char *label;
    };
    const Item items[] = {{0xFF648CB2, "已连接"}, {0xFF7B7AA0, "共同成员"}, {0xFF2C72B1, "正在语音"}, {0xFFBD5D50, "未读留声"}};
    int index = 0;
    for (const Item &item : items) {
        auto *cell = new QWidget(content);
        auto *row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new LegendSwatch(item.colour, cell));
        row->addWidget(new VantrelText(QString::fromUtf8(item.label), theme->textTheme.labelSmall, cell, 1));
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    column->addLayout(grid);
    column->addWidget(new VantrelText(QStringLiteral("成长：初生 → 萌芽 → 生长 → 繁盛 → 共荣"), theme->textTheme.bodySmall,
                                      content));
    auto *surface = new VantrelHudSurface(content, VantrelHudSurfaceStyle::legend, QMargins(), this);
    surface->setObjectName(QStringLiteral("island-map-legend"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
}

IslandMapRefreshNotice::IslandMapRefreshNotice(const QString &message, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("island-map-refresh-notice"));
    const auto theme = VantrelTheme::of(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 7, 10, 7);
    auto *text = new VantrelText(message, theme->textTheme.bodySmall, this, 3);
    text->setAccessibleName(message);
    layout->addWidget(text);
    setAutoFillBackground(false);
}
