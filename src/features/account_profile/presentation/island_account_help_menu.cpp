/*
 * Shows a fixed-size account button and supplies the menu behind it, all driven by one stored
 * Options struct. The button gets callbacks instead of a finished list: items() builds the entries
 * from the current options whenever it is called, and a chosen entry comes back as a value string
 * that choose() maps to a callback. The value strings in those two methods must therefore stay in
 * step. setSignOut() swaps just the stored callback, which the next items() call picks up. When a
 * user id is given, a small painted widget with the avatar replaces the plain icon.
 */
#include "features/account_profile/presentation/island_account_help_menu.h"

#include "design/hud/vantrel_secondary_menu.h"
#include "design/theme/vantrel_colors.h"
#include "features/media/presentation/vantrel_user_avatar.h"

#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace {

// The other sizes follow from this radius: a 30 pixel avatar, a ring of radius 17 and a glow of
// radius 22 shifted down by 2. In a 48 pixel face the glow ends at 24 + 2 + 22 = 48, just at the
// bottom edge, so a larger radius would be cut off.
constexpr double kAvatarRadius = 15;
constexpr QRgb kAvatarRing = 0xFFB9DCF7;
// The top byte is the alpha: 0x33 is 51 of 255, so the glow is 20% opaque at its strongest.
constexpr QRgb kAvatarGlow = 0x332C72B1;

// The button's face: the avatar inset 2 in a light blue ring with a soft blue glow.
class AccountFace final : public QWidget {
public:
    // Needs options.userId to be set, since it is dereferenced here without a check; the menu's
    // constructor tests it first.
    AccountFace(const IslandAccountHelpMenu::Options &options, QWidget *parent) : QWidget(parent)
    {
        // The face lies over the button, so mouse events have to pass through it for the click to
        // arrive there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QString()); // hidden from accessibility: the button is labelled
        _avatar = new VantrelUserAvatar({.seed = *options.userId,
                                         .label = options.displayName.value_or(QString()),
                                         .radius = kAvatarRadius,
                                         .avatarMediaId = options.avatarMediaId,
                                         .islandId = options.islandId,
                                         .controller = options.avatars,
                                         .frameStyle = AvatarFrameStyle::none},
                                        this);
        _avatar->setObjectName(QStringLiteral("account-help-menu-avatar"));
        _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Centres the avatar again on each resize: in a 48 pixel face it sits at (48 - 30) / 2 = 9
        // on both axes.
        const int d = int(2 * kAvatarRadius);
        _avatar->setGeometry((width() - d) / 2, (height() - d) / 2, d, d);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Taken from a QRectF because QRect::center() works in whole pixels: 48 wide gives 24 here
        // but 23 there, which would put the ring off the avatar's centre at 9 + 15 = 24.
        const QPointF centre = QRectF(rect()).center();
        const double ring = kAvatarRadius + 2;
        QRadialGradient glow(centre + QPointF(0, 2), ring + 5);
        // Full colour holds up to 0.7 * 22 = 15.4 pixels and then fades out at 22. The end stop
        // masks off just the alpha, 0x332C72B1 becoming 0x002C72B1, so the hue stays the same.
        glow.setColorAt(0.7, argb(kAvatarGlow));
        glow.setColorAt(1, argb(kAvatarGlow & 0x00FFFFFF));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre + QPointF(0, 2), ring + 5, ring + 5);
        // Painted after the glow so that the white disc hides its middle and leaves a halo outside
        // the ring. Between avatar and ring a white gap of about 2 pixels remains.
        painter.setBrush(Qt::white);
        painter.setPen(QPen(argb(kAvatarRing), 1.2));
        painter.drawEllipse(centre, ring, ring);
    }

private:
    VantrelUserAvatar *_avatar = nullptr;
};

} // namespace

IslandAccountHelpMenu::IslandAccountHelpMenu(Options options, QWidget *parent)
    : QWidget(parent), _options(std::move(options))
{
    // Both callbacks capture this; the button is a child of this widget and is deleted along with
    // it.
    _button = new VantrelSecondaryMenuButton({.tooltip = QStringLiteral("账户与帮助"),
                                              .icon = VantrelIcon::accountCircle,
                                              .items = [this] { return items(); },
                                              .onSelected = [this](const QVariant &value) { choose(value.toString()); },
                                              .enabled = _options.enabled,
                                              .key = _options.key},
                                             this);
    // Tests whether an id is present, not what it holds: a set but empty id also gets the avatar
    // face. Without one the accountCircle icon stays.
    if (_options.userId) {
        _button->setFace(new AccountFace(_options, nullptr));
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_button);
    setFixedSize(48, 48);
}

IslandAccountHelpMenu::~IslandAccountHelpMenu() = default;

// An empty function marks a sign-out as running, and a callable one makes the entry available
// again.
void IslandAccountHelpMenu::setSignOut(std::function<void()> signOut)
{
    _options.signOut = std::move(signOut);
}

QList<VantrelSecondaryMenuItem> IslandAccountHelpMenu::items() const
{
    QList<VantrelSecondaryMenuItem> entries{{.icon = VantrelIcon::settings,
                                             .label = QStringLiteral("设置"),
                                             .value = QStringLiteral("profile"),
                                             .key = QStringLiteral("account-menu-settings")}};
    if (_options.operations) {
        entries.append({.icon = VantrelIcon::adminPanel,
                        .label = QStringLiteral("后台"),
                        .value = QStringLiteral("ops"),
                        .key = QStringLiteral("account-menu-ops")});
    }
    if (_options.diagnostics) {
        entries.append({.icon = VantrelIcon::info,
                        .label = QStringLiteral("诊断信息"),
                        .value = QStringLiteral("diagnostics"),
                        .key = QStringLiteral("account-menu-diagnostics")});
    }
    // Added unconditionally, which is fine because the settings entry always precedes it; the
    // shortest menu is settings, divider, sign-out.
    entries.append(VantrelSecondaryMenuItem::separator());
    // One flag decides both the label and the enabled state, so the two cannot disagree.
    const bool canSignOut = static_cast<bool>(_options.signOut);
    entries.append({.icon = VantrelIcon::logout,
                    .label = canSignOut ? QStringLiteral("退出登录") : QStringLiteral("正在退出…"),
                    .destructive = true,
                    .value = QStringLiteral("signOut"),
                    .enabled = canSignOut,
                    .key = QStringLiteral("account-menu-sign-out")});
    return entries;
}

// Goes through items(), so it follows the same conditions as the menu: with both optional
// callbacks set there are five items and four labels.
QStringList IslandAccountHelpMenu::labels() const
{
    QStringList shown;
    for (const VantrelSecondaryMenuItem &item : items()) {
        if (!item.divider) {
            shown.append(item.label);
        }
    }
    return shown;
}

// An unknown value, or one whose callback is empty, leaves the action empty and does nothing. So
// "signOut" has no effect while a sign-out runs, even when this is called directly and not through
// the menu.
void IslandAccountHelpMenu::choose(const QString &value)
{
    std::function<void()> action;
    if (value == QLatin1String("profile")) {
        action = _options.settings;
    } else if (value == QLatin1String("ops")) {
        action = _options.operations;
    } else if (value == QLatin1String("diagnostics")) {
        action = _options.diagnostics;
    } else if (value == QLatin1String("signOut")) {
        action = _options.signOut;
    }
    if (action) {
        action(); // a copy: the action may replace the menu's own
    }
}
