/*
 * Builds the map's floating panels, mostly in their constructors: controls go into a content
 * widget without a parent, and wrapOn then puts that widget on a HUD surface filling the panel.
 * The callbacks are copied into the controls at that moment, so a change in what is allowed needs
 * a new panel rather than an update. The options menu sits in the account panel or in the
 * horizontal view controls, and brings its own embedded legend. Only the small legend icon and the
 * refresh notice paint themselves.
 */
#include "features/island_map/presentation/island_map_huds.h"

#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_layout.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/motion/vantrel_press_feedback.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/account_profile/presentation/island_account_help_menu.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

// An icon button of 48 × 48 (radius 16) with its tooltip, in a press feedback of 0.94 that is
// on exactly when the button is; without a press callback both are off.
QWidget *controlButton(VantrelIcon icon, const QString &tooltip, const QString &key, const std::function<void()> &press,
                       QWidget *parent)
{
    auto *button = new VantrelIconButton({.icon = icon, .label = tooltip, .key = key});
    button->setObjectName(key);
    button->setEnabled(bool(press));
    if (press) {
        // The lambda holds its own copy of the callback, since the reference parameter is gone by
        // the time of a click. With the button as context, the connection ends together with it.
        QObject::connect(button, &QAbstractButton::clicked, button, [press] { press(); });
    }
    auto *feedback = new VantrelPressFeedback(button, {.enabled = bool(press), .pressedScale = 0.94, .hoverScale = 1.0},
                                              parent);
    // Callers put the feedback, not the button, into their layouts, so the fixed size belongs
    // here.
    feedback->setFixedSize(48, 48);
    return feedback;
}

// One legend icon, 16 px in its colour.
class LegendIcon final : public QWidget {
public:
    LegendIcon(VantrelIcon icon, QRgb colour, QWidget *parent) : QWidget(parent), _icon(icon), _colour(colour)
    {
        setFixedSize(16, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        VantrelIcons::paint(painter, _icon, QRectF(rect()), argb(_colour));
    }

private:
    VantrelIcon _icon;
    QRgb _colour;
};

// Puts the content on a surface and lets the surface fill the owner without margins. It installs
// the owner's layout, so it can run only once for each owner and only while that has no layout: Qt
// does not install a second one. The inset goes to the surface, apart from the margins the callers
// set on the content's own layout.
QWidget *wrapOn(QWidget *content, VantrelHudSurfaceStyle style, QMargins inset, const QString &key, QWidget *owner)
{
    auto *surface = new VantrelHudSurface(content, style, inset, owner);
    surface->setObjectName(key);
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
    return surface;
}

} // namespace

QString islandMapSummary(const IslandMap &map)
{
    // The truncated flag alone picks the wording; the counts are not compared. Without the flag
    // the island count is totalNodeCount, not the length of the node list.
    if (map.truncated) {
        return QStringLiteral("显示 %1 / %2 座岛").arg(map.nodes.size()).arg(map.totalNodeCount);
    }
    return QStringLiteral("%1 座岛 · %2 条关系").arg(map.totalNodeCount).arg(map.edges.size());
}

IslandMapIdentityHud::IslandMapIdentityHud(const IslandMap &map, std::function<void()> back, double textScale,
                                           QWidget *parent)
    : QWidget(parent)
{
    // The content widget below has no parent yet, so the theme is looked up through the panel's
    // parent.
    const auto theme = VantrelTheme::of(parent);
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(8);
    row->addWidget(controlButton(VantrelIcon::back, QStringLiteral("返回岛屿"), QStringLiteral("island-map-back"), back,
                                 content));
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    // The stretch here and the one after the texts keep them centred in height, also when the
    // summary is left out.
    column->addStretch();
    auto *title = new VantrelText(QStringLiteral("群岛地图"),
                                  VantrelText::tinted(theme->textTheme.titleMedium, 0xFF29445F, 600), content, 1);
    title->setObjectName(QStringLiteral("island-map-title"));
    column->addWidget(title);
    // The panel stays 64 px high at every text scale, so above 1.4 only the title remains. A scale
    // of exactly 1.4 still has both lines.
    if (textScale <= 1.4) {
        auto *summary = new VantrelText(islandMapSummary(map),
                                        VantrelText::tinted(theme->textTheme.bodySmall, 0xFF526B82), content, 1);
        summary->setObjectName(QStringLiteral("island-map-summary"));
        column->addWidget(summary);
    }
    column->addStretch();
    row->addLayout(column, 1);
    wrapOn(content, VantrelHudSurfaceStyle::identity, QMargins(), QStringLiteral("island-map-identity-hud"), this);
    // The 48 px button and the margins of 6 above and below need 60 of these 64 px.
    setFixedHeight(64);
    setMaximumWidth(360);
}

IslandMapToolsMenu::IslandMapToolsMenu(std::function<void()> refresh, QWidget *parent)
    : QWidget(parent), _refresh(std::move(refresh))
{
    // The entries are passed as a function, so items() runs whenever the button asks for them and
    // not once here. Both lambdas capture this, which holds because the button is a child of this
    // widget.
    _button = new VantrelSecondaryMenuButton({.tooltip = QStringLiteral("地图选项"),
                                              .icon = VantrelIcon::moreHorizontal,
                                              .items = [this] { return items(); },
                                              .onSelected =
                                                  [this](const QVariant &value) {
                                                      // Matches the value that items() gives to the
                                                      // refresh entry. The legend is given no value, so it
                                                      // could not trigger anything here.
                                                      if (value.toString() == QLatin1String("refresh") && _refresh) {
                                                          // The local copy keeps the function alive until it
                                                          // returns, even if the call deletes this menu and
                                                          // _refresh with it.
                                                          const auto refresh = _refresh; // may rebuild the panel
                                                          refresh();
                                                      }
                                                  },
                                              .key = QStringLiteral("island-map-tools-menu"),
                                              .menuWidthLimit = 320},
                                             this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_button);
    setMinimumSize(48, 48);
}

QList<VantrelSecondaryMenuItem> IslandMapToolsMenu::items() const
{
    VantrelSecondaryMenuItem legend;
    legend.label = QStringLiteral("图例");
    legend.enabled = false;
    legend.key = QStringLiteral("island-map-tools-legend");
    // Every call makes a new legend without a parent, so whoever asks for the content has to give
    // it an owner.
    legend.content = [] { return new IslandMapLegend(/*embedded=*/true); };
    return {{.icon = VantrelIcon::refresh,
             .label = QStringLiteral("刷新地图"),
             .value = QStringLiteral("refresh"),
             .enabled = bool(_refresh),
             .key = QStringLiteral("island-map-tools-refresh")},
            VantrelSecondaryMenuItem::separator(),
            legend};
}

IslandMapAccountHud::IslandMapAccountHud(Options options, QWidget *parent) : QWidget(parent)
{
    const bool hasSettings = bool(options.settings);
    auto *content = new QWidget;
    // A missing settings callback is replaced by one that does nothing, so the menu has something
    // to call in either case; the absence itself is carried by enabled.
    _account = new IslandAccountHelpMenu({.settings = hasSettings ? options.settings : std::function<void()>([] {}),
                                          .enabled = hasSettings,
                                          .diagnostics = options.diagnostics,
                                          .operations = options.operations,
                                          .signOut = options.signOut,
                                          .userId = options.userId,
                                          .displayName = options.displayName,
                                          .avatarMediaId = options.avatarMediaId,
                                          .islandId = options.islandId,
                                          .avatars = options.avatars,
                                          .key = QStringLiteral("island-map-account-button")},
                                         content);
    auto *row = new QHBoxLayout(content);
    row->setSpacing(0);
    // Only this branch creates the options menu. In the narrow form _tools stays null, so callers
    // of toolsMenu() have to test it.
    if (options.showMapTools) {
        row->setContentsMargins(6, 6, 6, 6);
        // While a refresh runs, the menu gets an empty function, which disables its refresh entry
        // through the same test as a missing callback.
        _tools = new IslandMapToolsMenu(options.refreshing ? std::function<void()>() : options.refresh, content);
        row->addWidget(_tools);
        row->addWidget(controlButton(VantrelIcon::centerFocus, QStringLiteral("显示全部"),
                                     QStringLiteral("island-map-fit"), options.showAll, content));
        row->addWidget(new VantrelHudControlSeparator(content));
        row->addWidget(_account);
        wrapOn(content, VantrelHudSurfaceStyle::toolbar, QMargins(), QStringLiteral("island-map-account-hud"), this);
        setFixedHeight(64);
    } else {
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(_account);
        // The inset of 8 on each side leaves 64 - 16 = 48 px for the account button, the size of
        // the other controls.
        wrapOn(content, VantrelHudSurfaceStyle::toolbar, QMargins(8, 8, 8, 8), QStringLiteral("island-map-account-hud"),
               this);
        setFixedSize(64, 64);
    }
}

IslandMapViewControls::IslandMapViewControls(bool vertical, Actions actions, QWidget *parent) : QWidget(parent)
{
    auto *content = new QWidget;
    // Pointers to the two layout classes have no common type of their own, so one side is cast to
    // the shared base for the conditional to compile.
    QBoxLayout *box = vertical ? static_cast<QBoxLayout *>(new QVBoxLayout(content)) : new QHBoxLayout(content);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(0);
    const auto add = [&](QWidget *control) {
        if (vertical) {
            box->addWidget(control, 0, Qt::AlignHCenter);
        } else {
            box->addWidget(control, 1, Qt::AlignCenter); // each centred in an equal share
        }
    };
    add(controlButton(VantrelIcon::remove, QStringLiteral("缩小地图"), QStringLiteral("island-map-zoom-out"),
                      actions.zoomOut, content));
    add(controlButton(VantrelIcon::add, QStringLiteral("放大地图"), QStringLiteral("island-map-zoom-in"), actions.zoomIn,
                      content));
    // The vertical form has the two zoom buttons only and leaves _tools null. Show-all and the map
    // options are then found in the account panel, if that was built with showMapTools.
    if (!vertical) {
        add(controlButton(VantrelIcon::centerFocus, QStringLiteral("显示全部"), QStringLiteral("island-map-fit"),
                          actions.showAll, content));
        _tools = new IslandMapToolsMenu(actions.refresh, content);
        add(_tools);
        // Controls of 48 px with margins of 4 would need only 56 px; this lifts the bar to 64, the
        // height of the identity and account panels.
        content->setMinimumHeight(64);
    }
    wrapOn(content, VantrelHudSurfaceStyle::navigation, QMargins(), QStringLiteral("island-map-view-controls"), this);
}

IslandMapLegend::IslandMapLegend(bool embedded, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("island-map-legend"));
    const auto theme = VantrelTheme::of(parent);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(embedded ? QMargins() : QMargins(12, 12, 12, 12));
    column->setSpacing(8);
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(10);
    struct Item {
        VantrelIcon icon;
        QRgb colour;
        const char *label;
    };
    const Item items[] = {{VantrelIcon::link, 0xFF648CB2, "已连接"},
                          {VantrelIcon::group, 0xFF7B7AA0, "共同成员"},
                          {VantrelIcon::soundWave, 0xFF2C72B1, "正在语音"},
                          {VantrelIcon::forum, 0xFFBD5D50, "未读留声"}};
    int index = 0;
    for (const Item &item : items) {
        auto *cell = new QWidget(content);
        auto *row = new QHBoxLayout(cell);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new LegendIcon(item.icon, item.colour, cell));
        // The labels are narrow literals with Chinese text, so they are decoded as UTF-8 here.
        row->addWidget(new VantrelText(QString::fromUtf8(item.label), theme->textTheme.labelSmall, cell, 1));
        // Fills two columns row by row: index 0 goes to row 0, column 0, index 1 to row 0, column
        // 1, and index 3 to row 1, column 1.
        grid->addWidget(cell, index / 2, index % 2);
        ++index;
    }
    column->addLayout(grid);
    column->addWidget(new VantrelText(QStringLiteral("成长：初生 → 萌芽 → 生长 → 繁盛 → 共荣"), theme->textTheme.bodySmall,
                                      content));
    // Without a surface the content still needs a layout on this widget, which makes it a child
    // and gives it its size.
    if (embedded) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    } else {
        wrapOn(content, VantrelHudSurfaceStyle::legend, QMargins(), QStringLiteral("island-map-legend-surface"), this);
    }
}

IslandMapRefreshNotice::IslandMapRefreshNotice(const QString &message, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("island-map-refresh-notice"));
    const auto theme = VantrelTheme::of(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 7, 10, 7);
    auto *text = new VantrelText(message, theme->textTheme.bodySmall, this, 3);
    text->setObjectName(QStringLiteral("island-map-refresh-notice-text"));
    layout->addWidget(text);
    // The alert in showEvent is raised for this widget and not for the text inside it, so the
    // message has to be its accessible name as well.
    setAccessibleName(message);
}

void IslandMapRefreshNotice::paintEvent(QPaintEvent *)
{
    const auto theme = VantrelTheme::of(this);
    const VantrelColorScheme &scheme = theme->colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath box;
    const QRectF r = QRectF(rect());
    // The radius stays within half the height, so a low notice becomes a pill: 40 px of height
    // give 20, while 60 px give the full 24.
    const double radius = std::min(24.0, r.height() / 2);
    box.addRoundedRect(r, radius, radius);
    // A scheme without an errorContainer colour falls back to its error colour.
    painter.fillPath(box, argb(scheme.errorContainer.value_or(scheme.error)));
}

void IslandMapRefreshNotice::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Announced as it appears, like a live region.
    QAccessibleEvent alert(this, QAccessible::Alert);
    // This runs at each show event, so a notice that is hidden and shown again is announced again.
    QAccessible::updateAccessibility(&alert);
}
