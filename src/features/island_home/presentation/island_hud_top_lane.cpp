/*
 * Builds the top strip of the island HUD from two surfaces, identity at the left and actions at
 * the right, and positions them by hand whenever the lane is resized or the name changes. The
 * constructor creates both before any layout runs, since the layout code uses both pointers
 * unchecked. Identity and invite clicks look up their callback in the stored struct at the moment
 * of the click, while the account menu is given its callbacks when it is built. A later change of
 * the sign-out callback therefore has to reach both places.
 */
#include "features/island_home/presentation/island_hud_top_lane.h"

#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_icon_button.h"
#include "design/hud/vantrel_hud_layout.h"
#include "design/hud/vantrel_hud_surface.h"
#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_colors.h"
#include "design/theme/vantrel_theme.h"
#include "features/account_profile/presentation/island_account_help_menu.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace {

namespace T = VantrelControlTokens;

constexpr int kChevronSize = 18;
constexpr int kNameGap = 6;
constexpr QMargins kNameInset{14, 8, 14, 8};
constexpr int kActionsInset = 6;

// The island's name and a downward chevron, one ink button that opens the island switcher.
class IdentityButton final : public QAbstractButton {
public:
    explicit IdentityButton(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("island-identity-button"));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint on enter and leave, which the underMouse() highlight in paintEvent
        // depends on.
        setAttribute(Qt::WA_Hover);
        // Reachable with the Tab key, while a mouse click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void setName(const QString &name)
    {
        setText(name);
        setAccessibleName(name + QStringLiteral("，切换岛屿"));
        setToolTip(QString()); // the whole name is the accessible one; no tooltip over the HUD
        updateGeometry();
        update();
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(nameFont());
        // A name 100 px wide asks for 14 + 100 + 6 + 18 + 14 = 152 px.
        return {kNameInset.left() + metrics.horizontalAdvance(text()) + kNameGap + kChevronSize + kNameInset.right(), 48};
    }

    // Leaves the name out (46 px), so a narrow row may squeeze the button and paintEvent shortens
    // the text.
    [[nodiscard]] QSize minimumSizeHint() const override { return {kNameInset.left() + kChevronSize + kNameInset.right(), 48}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        // The press tint takes precedence over the hover tint when both apply.
        if (isDown() || underMouse()) {
            painter.fillPath(shape, argb(withOpacity(T::ink, isDown() ? T::pressOverlay : T::hoverOverlay)));
        }
        painter.setFont(nameFont());
        // Mirrors the sum in sizeHint(): 152 px of width leave exactly the 100 px the name needs.
        // At the 46 px minimum the result is -6, which the clamp below turns into 0.
        const int available = width() - kNameInset.left() - kNameInset.right() - kNameGap - kChevronSize;
        const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, available));
        const int textWidth = painter.fontMetrics().horizontalAdvance(shown);
        painter.setPen(argb(T::slate));
        painter.drawText(QRect(kNameInset.left(), 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
        // Placed after the text as drawn, not at the right border, so in a stretched button the
        // chevron stays beside the name.
        VantrelIcons::paint(painter, VantrelIcon::expandMore,
                            QRectF(kNameInset.left() + textWidth + kNameGap, (height() - kChevronSize) / 2.0,
                                   kChevronSize, kChevronSize),
                            argb(T::slate));
    }

private:
    // Shared by sizeHint() and paintEvent(). If the two used different fonts, a name could be cut
    // although the button had its preferred width.
    [[nodiscard]] QFont nameFont() const
    {
        const auto theme = VantrelTheme::of(this);
        VantrelTextStyle style = theme->textTheme.titleSmall;
        style.weight = 700;
        style.letterSpacing = 0;
        return theme->font(style);
    }
};

} // namespace

IslandTopHudLane::IslandTopHudLane(Identity identity, Callbacks callbacks, QWidget *parent)
    : QWidget(parent), _identity(std::move(identity)), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("island-hud-top-bar"));
    buildIdentity();
    buildActions();
}

IslandTopHudLane::~IslandTopHudLane() = default;

QWidget *IslandTopHudLane::identitySurface() const
{
    return _identitySurface;
}

QWidget *IslandTopHudLane::actionsSurface() const
{
    return _actionsSurface;
}

QWidget *IslandTopHudLane::buildIdentity()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(4);
    auto *name = new IdentityButton(row);
    name->setName(_identity.islandName);
    connect(name, &QAbstractButton::clicked, this, [this] {
        // Calls a copy, so the running function stays alive even if the callback replaces the
        // stored one or destroys the lane. The other click handlers do the same.
        if (const auto open = _callbacks.switchIsland) {
            open();
        }
    });
    _identityButton = name;
    // The stretch factor gives the row's spare width to the name rather than to the divider and
    // map button.
    layout->addWidget(name, 1);
    // Decided once, during construction: without the callback neither the divider nor the button
    // exists.
    if (_callbacks.openMap) {
        layout->addWidget(new VantrelHudDivider(Qt::Vertical, 24, row));
        auto *map = new VantrelIconButton({.icon = VantrelIcon::hub,
                                           .label = QStringLiteral("查看群岛"),
                                           .key = QStringLiteral("open-island-map-transition-button")},
                                          row);
        connect(map, &QAbstractButton::clicked, this, [this] {
            if (const auto open = _callbacks.openMap) {
                open();
            }
        });
        layout->addWidget(map);
    }
    // The 8 px margins above and below the 48 px name button add up to laneHeight, 64.
    _identitySurface = new VantrelHudSurface(row, VantrelHudSurfaceStyle::identity, QMargins(4, 8, 0, 8), this);
    _identitySurface->setObjectName(QStringLiteral("island-identity-hud-surface"));
    _identitySurface->setAccessibleName(QStringLiteral("island-hud-identity"));
    _identitySurface->setCastsShadow(false);
    return _identitySurface;
}

QWidget *IslandTopHudLane::buildActions()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *invite = new VantrelIconButton({.icon = VantrelIcon::personAdd,
                                          .label = QStringLiteral("邀请与加入"),
                                          .key = QStringLiteral("invite-friends-button")},
                                         row);
    connect(invite, &QAbstractButton::clicked, this, [this] {
        if (const auto inviteFriends = _callbacks.invite) {
            inviteFriends();
        }
    });
    layout->addWidget(invite);
    layout->addWidget(new VantrelHudControlSeparator(row));
    _account = new IslandAccountHelpMenu({.settings = _callbacks.openSettings,
                                          .enabled = true,
                                          .diagnostics = _callbacks.openDiagnostics,
                                          .operations = _callbacks.openOps,
                                          .signOut = _callbacks.signOut,
                                          .userId = _identity.userId,
                                          .displayName = _identity.displayName,
                                          .avatarMediaId = _identity.avatarMediaId,
                                          .islandId = _identity.islandId,
                                          .avatars = _identity.avatars},
                                         row);
    layout->addWidget(_account);
    _actionsSurface = new VantrelHudSurface(row, VantrelHudSurfaceStyle::toolbar,
                                            QMargins(kActionsInset, kActionsInset, kActionsInset, kActionsInset), this);
    _actionsSurface->setObjectName(QStringLiteral("island-top-actions-hud-surface"));
    _actionsSurface->setAccessibleName(QStringLiteral("island-hud-actions"));
    _actionsSurface->setCastsShadow(false);
    return _actionsSurface;
}

void IslandTopHudLane::setIslandName(const QString &name)
{
    _identity.islandName = name;
    // The cast holds because buildIdentity() stores an IdentityButton here. That class is local to
    // this file, so the header can only name its base.
    static_cast<IdentityButton *>(_identityButton)->setName(name);
    // A new name changes the preferred width without any resize of the lane, so the layout is run
    // directly. The null event tells resizeEvent() to skip the base class call.
    resizeEvent(nullptr);
}

void IslandTopHudLane::setSignOut(std::function<void()> signOut)
{
    // Copied here and moved on the next line; swapping the two would store an emptied function in
    // the lane.
    _callbacks.signOut = signOut;
    _account->setSignOut(std::move(signOut));
}

VantrelSecondaryMenuButton *IslandTopHudLane::accountMenu() const
{
    return _account->menuButton();
}

QList<VantrelSecondaryMenuItem> IslandTopHudLane::accountMenuItems() const
{
    return _account->items();
}

QStringList IslandTopHudLane::accountMenuLabels() const
{
    return _account->labels();
}

void IslandTopHudLane::chooseAccountEntry(const QString &value)
{
    _account->choose(value);
}

void IslandTopHudLane::resizeEvent(QResizeEvent *event)
{
    if (event) {
        QWidget::resizeEvent(event);
    }
    // The actions get their width first and the identity takes what is left. In a 500 px lane with
    // actions of 120 px, they start at x = 380 and the room for the identity is 500 - 120 - 8 =
    // 372.
    const int actionsWidth = std::min(_actionsSurface->sizeHint().width(), width());
    _actionsSurface->setGeometry(width() - actionsWidth, 0, actionsWidth, laneHeight);
    const int room = std::max(0, width() - actionsWidth - 8);
    const int identityWidth = std::min({identityMaxWidth, _identitySurface->sizeHint().width(), room});
    // Short names still get a surface of 120 px if there is room: a hint of 90 with room 372 gives
    // 120, a hint of 300 gives 300. With room 80 the width is 80, so the floor never pushes the
    // identity into the actions.
    _identitySurface->setGeometry(0, 0, std::max(identityWidth, std::min(room, 120)), laneHeight);
}
