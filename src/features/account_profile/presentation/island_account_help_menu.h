#pragma once

// IslandAccountHelpMenu: the account button of the HUDs (the island home's top actions and the
// archipelago map's account panel). Its face is the signed-in user's avatar (the seeded default
// when they have none; the generic account icon when nobody is signed in) in a light blue ring;
// its menu offers "设置", "后台" (only with an operations callback), "诊断信息" (only with a
// diagnostics callback), a divider and "退出登录" ("正在退出…" and disabled without a sign-out
// callback, as while a sign-out runs). Without `enabled` the button neither opens nor gives
// feedback.
//
//   auto *account = new IslandAccountHelpMenu({.settings = openSettings, .signOut = signOut,
//                                              .userId = user.id, .avatars = avatars}, row);
//   account->setSignOut({}); // a sign-out is in flight

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;
class VantrelSecondaryMenuButton;
struct VantrelSecondaryMenuItem;

class IslandAccountHelpMenu final : public QWidget {
    Q_OBJECT

public:
    struct Options {
        std::function<void()> settings;
        bool enabled = true;
        std::function<void()> diagnostics; // empty: no entry
        std::function<void()> operations;  // empty: no operations access
        std::function<void()> signOut;     // empty: a sign-out is in flight
        std::optional<QString> userId;
        std::optional<QString> displayName;
        std::optional<QString> avatarMediaId;
        std::optional<QString> islandId;
        std::shared_ptr<AvatarImageController> avatars;
        QString key = QStringLiteral("account-help-menu-button");
    };

    explicit IslandAccountHelpMenu(Options options, QWidget *parent = nullptr);
    ~IslandAccountHelpMenu() override;

    void setSignOut(std::function<void()> signOut);
    [[nodiscard]] VantrelSecondaryMenuButton *menuButton() const { return _button; }
    [[nodiscard]] bool isMenuEnabled() const { return _options.enabled; }

    [[nodiscard]] QList<VantrelSecondaryMenuItem> items() const;
    // The entries' labels as the menu shows them now, dividers left out.
    [[nodiscard]] QStringList labels() const;
    // As if the entry of `value` ("profile", "ops", "diagnostics", "signOut") was chosen.
    void choose(const QString &value);

private:
    Options _options;
    VantrelSecondaryMenuButton *_button = nullptr;
};
