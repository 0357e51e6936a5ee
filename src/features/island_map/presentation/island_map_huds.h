#pragma once

// The panels over the archipelago map: the identity panel (back, title, counts), the view
// controls (zoom, show all, refresh), the legend and the refresh notice. They hold no state;
// every action is a callback of the map page, and an absent callback disables its control.

#include "features/island_map/domain/island_map.h"

#include <QWidget>

#include <functional>

// "显示 100 / 240 座岛" for a truncated map, else "5 座岛 · 7 条关系".
[[nodiscard]] QString islandMapSummary(const IslandMap &map);

class IslandMapIdentityHud final : public QWidget {
    Q_OBJECT
public:
    IslandMapIdentityHud(const IslandMap &map, std::function<void()> back, double textScale, QWidget *parent = nullptr);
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
};

class IslandMapLegend final : public QWidget {
    Q_OBJECT
public:
    explicit IslandMapLegend(QWidget *parent = nullptr);
};

class IslandMapRefreshNotice final : public QWidget {
    Q_OBJECT
public:
    explicit IslandMapRefreshNotice(const QString &message, QWidget *parent = nullptr);
};
