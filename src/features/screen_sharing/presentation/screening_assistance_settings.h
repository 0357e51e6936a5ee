#pragma once

// The relay-assistance settings of the settings dialog's sharing section: a switch that lets this
// device help other members of the island receive shares, its status, and two limits (upstream
// Mbps, monthly GB) on sliders that commit once a drag ends. It keeps no state of its own: a limit
// the controller refused snaps back to the controller's value.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ScreenShareController;
class VantrelSlider;
class VantrelSwitch;
class VantrelListRow;
class VantrelText;

// A labelled whole-number slider from 1 to its maximum, committing the rounded value at the end
// of a drag. The caption shows the chosen value until the commit is done (`done` called), then
// the value it is given again.
class ScreeningLimitSlider final : public QWidget {
    Q_OBJECT

public:
    using Commit = std::function<void(int chosen, std::function<void()> done)>;

    ScreeningLimitSlider(QString label, QString unit, double maximum, Commit commit, QString key, QWidget *parent = nullptr);

    void setValue(double value);
    [[nodiscard]] QString caption() const;
    [[nodiscard]] VantrelSlider *slider() const { return _slider; }

private:
    void show(double value);

    QString _label;
    QString _unit;
    double _maximum;
    double _value = 1;
    std::optional<double> _dragged;
    Commit _commit;
    VantrelText *_caption = nullptr;
    VantrelSlider *_slider = nullptr;
};

class ScreeningAssistanceSettings final : public QWidget {
    Q_OBJECT

public:
    explicit ScreeningAssistanceSettings(std::shared_ptr<ScreenShareController> controller, QWidget *parent = nullptr);
    ~ScreeningAssistanceSettings() override;

    [[nodiscard]] QString phaseLabel() const;
    [[nodiscard]] ScreeningLimitSlider *upstream() const { return _upstream; }
    [[nodiscard]] ScreeningLimitSlider *budget() const { return _budget; }

private:
    void sync();

    std::shared_ptr<ScreenShareController> _controller;
    VantrelListRow *_row = nullptr;
    VantrelSwitch *_switch = nullptr;
    ScreeningLimitSlider *_upstream = nullptr;
    ScreeningLimitSlider *_budget = nullptr;
    VantrelText *_usage = nullptr;
    VantrelText *_reason = nullptr;
};

// The label of an assistance reason code ("metered", "on_battery", ...).
[[nodiscard]] QString screeningAssistanceReasonLabel(const QString &reason);
