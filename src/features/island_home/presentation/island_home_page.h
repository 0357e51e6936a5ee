#pragma once

#include "features/islands/travel/island_travel_controller.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// The page of one island. It calls `onFirstFrame` once its first scene has loaded and painted,
// and `onUnavailable` after a frame that shows neither loading nor a ready island.
class IslandHomePage final : public QWidget {
    Q_OBJECT
public:
    IslandHomePage(QString islandId, std::optional<IslandArrivalIntent> arrivalIntent,
                   std::function<void()> onFirstFrame, std::function<void()> onUnavailable,
                   QWidget *parent = nullptr);

    [[nodiscard]] const QString &islandId() const { return _islandId; }
    [[nodiscard]] const std::optional<IslandArrivalIntent> &arrivalIntent() const { return _arrivalIntent; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString _islandId;
    std::optional<IslandArrivalIntent> _arrivalIntent;
    std::function<void()> _onFirstFrame;
    std::function<void()> _onUnavailable;
    bool _reported = false;
};
