#pragma once

// The top lane of the island HUD: on the left the island's identity (its name, which opens the
// island switcher, and the map button), on the right the top actions (invite and the account
// menu). Each group lies on its HUD glass, exactly 64 high; the identity is at most 360 wide and
// cuts a long name with an ellipsis, keeping the map button in view. The account button shows
// the shared account menu (IslandAccountHelpMenu): the signed-in user's avatar, with "设置",
// "后台" (with operations access), "诊断信息", a divider and "退出登录" ("正在退出…" and
// disabled while a sign-out runs).
//
//   auto *lane = new IslandTopHudLane({.islandName = island.name, .userId = user.id, …}, callbacks, hud);
//   lane->setSignOut({});   // a sign-out is in flight

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;
class IslandAccountHelpMenu;
class QAbstractButton;
class VantrelHudSurface;
class VantrelIconButton;
class VantrelSecondaryMenuButton;
struct VantrelSecondaryMenuItem;

class IslandTopHudLane final : public QWidget {
    Q_OBJECT

public:
    struct Identity {
        QString islandId;
        QString islandName;
        std::optional<QString> userId;
        std::optional<QString> displayName;
        std::optional<QString> avatarMediaId;
        std::shared_ptr<AvatarImageController> avatars;
    };
    struct Callbacks {
        std::function<void()> switchIsland;
        std::function<void()> openMap; // empty: no map button
        std::function<void()> invite;
        std::function<void()> openSettings;
        std::function<void()> openOps;         // empty: no operations access
        std::function<void()> openDiagnostics; // empty: none
        std::function<void()> signOut;         // empty: a sign-out is in flight
    };

    static constexpr int laneHeight = 64;
    static constexpr int identityMaxWidth = 360;

    IslandTopHudLane(Identity identity, Callbacks callbacks, QWidget *parent = nullptr);
    ~IslandTopHudLane() override;

    void setIslandName(const QString &name);
    void setSignOut(std::function<void()> signOut);
    [[nodiscard]] QWidget *identitySurface() const;
    [[nodiscard]] QWidget *actionsSurface() const;
    [[nodiscard]] VantrelSecondaryMenuButton *accountMenu() const;
    [[nodiscard]] QAbstractButton *identityButton() const { return _identityButton; }

    [[nodiscard]] QList<VantrelSecondaryMenuItem> accountMenuItems() const;
    [[nodiscard]] QStringList accountMenuLabels() const;
    void chooseAccountEntry(const QString &value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildIdentity();
    QWidget *buildActions();

    Identity _identity;
    Callbacks _callbacks;
    VantrelHudSurface *_identitySurface = nullptr;
    VantrelHudSurface *_actionsSurface = nullptr;
    QAbstractButton *_identityButton = nullptr;
    IslandAccountHelpMenu *_account = nullptr;
};
