#pragma once

#include "features/islands/travel/island_travel_controller.h"

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class VantrelButton;
class VantrelHudSurface;
class VantrelText;

// The full-screen veil over a travel between islands: the destination's captured picture (or the
// sea of the hour), a status line once the travel takes long, and retry and return-to-map when it
// stopped. It fades out when the destination is ready and then completes the travel.
class IslandTravelVeil final : public QWidget {
    Q_OBJECT
public:
    static constexpr int statusDelayMs = 900;
    static constexpr int actionsDelayMs = 5000;
    static constexpr int recoveryDelayMs = 420;

    IslandTravelVeil(std::shared_ptr<IslandTravelController> travel, std::function<void()> retry,
                     std::function<void()> returnToMap, QWidget *parent = nullptr);
    ~IslandTravelVeil() override;

    [[nodiscard]] bool statusVisible() const { return _statusVisible; }
    [[nodiscard]] bool actionsVisible() const { return _actionsVisible; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] bool reducedMotion() const { return _reducedMotion; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void handleTravelChanged();
    // Reads the reduced-motion setting again; a change reaches the travel's report and the reveal.
    void syncReducedMotion();
    void startCopyTimers(quint64 sequence);
    void updateHud();
    void placeHud();
    [[nodiscard]] double revealProgress() const;

    std::shared_ptr<IslandTravelController> _travel;
    std::function<void()> _retry;
    std::function<void()> _returnToMap;
    QVariantAnimation _reveal;
    QTimer _statusTimer;
    QTimer _actionsTimer;
    std::optional<quint64> _copySequence;
    std::optional<quint64> _revealingTravelId;
    bool _statusVisible = false;
    bool _actionsVisible = false;
    bool _reducedMotion = false;
    VantrelHudSurface *_hud = nullptr;
    VantrelText *_status = nullptr;
    QWidget *_actions = nullptr;
    VantrelButton *_retryButton = nullptr;
    VantrelButton *_returnButton = nullptr;
};
