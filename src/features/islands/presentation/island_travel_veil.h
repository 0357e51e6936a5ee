#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class IslandTravelController;

// The full-screen veil over a travel between islands, with its retry and return-to-map actions.
class IslandTravelVeil final : public QWidget {
    Q_OBJECT
public:
    IslandTravelVeil(std::shared_ptr<IslandTravelController> travel, std::function<void()> retry,
                     std::function<void()> returnToMap, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool _filled = false;
    std::shared_ptr<IslandTravelController> _travel;
    std::function<void()> _retry;
    std::function<void()> _returnToMap;
};
