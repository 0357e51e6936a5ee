#pragma once

// The panels over the archipelago map: the identity panel (back, title, counts), the account
// panel (the account menu and, in the wide layout, the map options and show-all), the view
// controls (zoom, show all, map options), the legend and the refresh notice. They hold no state;
// every action is a callback of the map page, and an absent callback disables its control.

#include "features/island_map/domain/island_map.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AvatarImageController;
class IslandAccountHelpMenu;
class VantrelSecondaryMenuButton;
struct VantrelSecondaryMenuItem;

// "显示 100 / 240 座岛" for a truncated map, else "5 座岛 · 7 条关系".
[[nodiscard]] QString islandMapSummary(const IslandMap &map);

class IslandMapIdentityHud final : public QWidget {
    Q_OBJECT
public:
    IslandMapIdentityHud(const IslandMap &map, std::function<void()> back, double textScale, QWidget *parent = nullptr);
};

// The map options: "刷新地图" (enabled only with a refresh callback), a divider and the legend,
// which cannot be chosen.
class IslandMapToolsMenu final : public QWidget {
    Q_OBJECT
public:
    explicit IslandMapToolsMenu(std::function<void()> refresh, QWidget *parent = nullptr);

    [[nodiscard]] VantrelSecondaryMenuButton *menuButton() const { return _button; }
    [[nodiscard]] QList<VantrelSecondaryMenuItem> items() const;

private:
    std::function<void()> _refresh;
    VantrelSecondaryMenuButton *_button = nullptr;
};

class IslandMapAccountHud final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void()> settings; // none: the account button is disabled
        bool showMapTools = false;
        bool refreshing = false;
        std::function<void()> refresh;
        std::function<void()> showAll;
        std::function<void()> diagnostics;
        std::function<void()> operations;
        std::function<void()> signOut;
        std::optional<QString> userId;
        std::optional<QString> displayName;
        std::optional<QString> avatarMediaId;
        std::optional<QString> islandId;
        std::shared_ptr<AvatarImageController> avatars;
    };

    explicit IslandMapAccountHud(Options options, QWidget *parent = nullptr);

    [[nodiscard]] IslandAccountHelpMenu *accountMenu() const { return _account; }
    [[nodiscard]] IslandMapToolsMenu *toolsMenu() const { return _tools; }

private:
    IslandAccountHelpMenu *_account = nullptr;
    IslandMapToolsMenu *_tools = nullptr;
};

class IslandMapViewControls final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> zoomOut;
        std::function<void()> zoomIn;
        std::function<void()> showAll;
        std::function<void()> refresh; // none while refreshing
    };
    IslandMapViewControls(bool vertical, Actions actions, QWidget *parent = nullptr);

    [[nodiscard]] IslandMapToolsMenu *toolsMenu() const { return _tools; }

private:
    IslandMapToolsMenu *_tools = nullptr;
};

class IslandMapLegend final : public QWidget {
    Q_OBJECT
public:
    // Embedded (in the map options): no surface and no inset.
    explicit IslandMapLegend(bool embedded = false, QWidget *parent = nullptr);
};

class IslandMapRefreshNotice final : public QWidget {
    Q_OBJECT
public:
    explicit IslandMapRefreshNotice(const QString &message, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
};
