#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class IslandActivitiesController;
class ManualRefreshButton;
class QDateTime;
class QHBoxLayout;
class QVBoxLayout;

// The island HUD's activity panel: the latest six activities of the island (summary, then type
// and relative time), a count of the ones not listed, a manual refresh, and the state texts of
// an empty or failed feed. It rebuilds whenever the controller notifies.
class ActivityFeedPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr int listedActivities = 6;

    // `now` gives the time the relative labels count from (the wall clock when unset).
    ActivityFeedPanel(std::shared_ptr<IslandActivitiesController> controller, std::function<QDateTime()> now = {},
                      QWidget *parent = nullptr);
    ~ActivityFeedPanel() override;

private:
    void rebuild();
    QWidget *buildBody();

    std::shared_ptr<IslandActivitiesController> _controller;
    std::function<QDateTime()> _now;
    QHBoxLayout *_header = nullptr;
    QPointer<ManualRefreshButton> _refresh;
    bool _refreshHasAction = false;
    QVBoxLayout *_bodyLayout = nullptr;
    QPointer<QWidget> _body;
};
