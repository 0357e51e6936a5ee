/*
 * Shows the assistance settings and sends the user's changes to the controller. Data runs in a
 * loop: a switch or slider change starts an asynchronous controller call, and the controller's
 * changed signal brings the resulting state back through sync. While a drag or its commit is
 * pending, a slider holds its own chosen number, so an incoming sync cannot overwrite what the
 * user sees. The commit's callback ends that hold, whether the request succeeded or failed.
 */
#include "features/screen_sharing/presentation/screening_assistance_settings.h"

#include "base/async/shared_future.h"
#include "design/controls/vantrel_control_tokens.h"
#include "design/controls/vantrel_list_row.h"
#include "design/controls/vantrel_slider.h"
#include "design/controls/vantrel_switch.h"
#include "design/theme/vantrel_theme.h"
#include "design/widgets/vantrel_text.h"
#include "features/screen_sharing/controllers/screen_share_controller.h"

#include <QPointer>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace {

namespace T = VantrelControlTokens;

QString phaseText(ScreenAssistancePhase phase)
{
    // The phase value is used directly as the index, so these seven labels must stay in the order
    // of the enum's values, and a new phase needs an entry here.
    static const std::array<const char *, 7> kLabels{"未开启协助", "正在检查实际线路", "可协助同岛观看", "正在转发加密画面",
                                                     "受限协助",   "协助已暂停",       "协助暂不可用"};
    return QString::fromUtf8(kLabels[static_cast<std::size_t>(phase)]);
}

} // namespace

// Searches the table for an exact code; several codes share one label, and a code not in the table
// gets the general "not available now" text.
QString screeningAssistanceReasonLabel(const QString &reason)
{
    static const std::array<std::pair<const char *, const char *>, 10> kReasons{{
        {"metered", "计费网络，已暂停协助"},
        {"on_battery", "接通电源后继续协助"},
        {"power_saver", "接通电源后继续协助"},
        {"thermal", "设备温度偏高，已暂停"},
        {"thermal_restricted", "设备温度偏高，已暂停"},
        {"budget_exhausted", "本月协助流量已用完"},
        {"load", "设备忙碌，已暂停协助"},
        {"load_high", "设备忙碌，已暂停协助"},
        {"not_opted_in", "协助已关闭"},
        {"thermal_unavailable", "当前使用较低上行限额"},
    }};
    for (const auto &[code, label] : kReasons) {
        if (reason == QLatin1String(code)) {
            return QString::fromUtf8(label);
        }
    }
    return QStringLiteral("当前暂不可协助");
}

// Builds the caption above the slider and wires the drag. The maximum must be at least 1, since
// show clamps to the range from 1 to it.
ScreeningLimitSlider::ScreeningLimitSlider(QString label, QString unit, double maximum, Commit commit, QString key,
                                           QWidget *parent)
    : QWidget(parent), _label(std::move(label)), _unit(std::move(unit)), _maximum(maximum), _commit(std::move(commit))
{
    setObjectName(key);
    const auto theme = VantrelTheme::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    _caption = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodyMedium, T::ink), this);
    column->addWidget(_caption);
    // One division per whole number.
    _slider = new VantrelSlider({.key = key + QStringLiteral("-slider"), .minimum = 1, .maximum = maximum, .step = 1,
                                 .divisions = std::max(1, int(std::lround(maximum)) - 1), .accessibleName = _label},
                                this);
    column->addWidget(_slider);
    // From here until the commit settles, _dragged has a value, which makes setValue store new
    // values without showing them.
    connect(_slider, &VantrelSlider::valueChanged, this, [this](double value) {
        _dragged = value;
        show(value);
    });
    connect(_slider, &VantrelSlider::released, this, [this](double value) {
        // The commit takes a whole number, so a release at 12.4 sends 12 and the caption shows 12
        // while waiting.
        const int chosen = int(std::lround(value));
        _dragged = chosen;
        show(chosen);
        // The commit may finish after this widget is gone, so the callback holds a guarded pointer
        // and then does nothing. Otherwise it drops the chosen number and shows the last value
        // given to setValue, which may have arrived during the wait.
        const auto settled = [guard = QPointer<ScreeningLimitSlider>(this)] {
            if (guard) {
                guard->_dragged.reset();
                guard->show(guard->_value);
            }
        };
        if (_commit) {
            _commit(chosen, settled);
        } else {
            settled();
        }
    });
    show(_value);
}

// Remembers the value even when it is not shown, because the settled callback falls back to it.
void ScreeningLimitSlider::setValue(double value)
{
    _value = value;
    if (!_dragged) {
        show(value);
    }
}

// Updates caption and slider together, with the value held inside the range: 0 is shown as 1, and
// 120 on a maximum of 100 as 100.
void ScreeningLimitSlider::show(double value)
{
    const double shown = std::clamp(value, 1.0, _maximum);
    _caption->setText(_label + QStringLiteral(" · ") + QString::number(std::lround(shown)) + QStringLiteral(" ") + _unit);
    // Moving the slider during a drag would pull it from under the pointer, so then only the
    // caption changes.
    if (!_slider->isDragging()) {
        _slider->setValue(std::round(shown));
    }
}

QString ScreeningLimitSlider::caption() const
{
    return _caption ? _caption->text() : QString();
}

// Creates the rows and wires them before the closing sync, which writes to every one of them.
ScreeningAssistanceSettings::ScreeningAssistanceSettings(std::shared_ptr<ScreenShareController> controller, QWidget *parent)
    : QWidget(parent), _controller(std::move(controller))
{
    setObjectName(QStringLiteral("screening-assistance-settings"));
    const auto theme = VantrelTheme::of(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new VantrelText(QStringLiteral("开启后可帮助同房成员接收共享，会使用本机的上行带宽和流量。"),
                                      VantrelText::tinted(theme->textTheme.bodyMedium, T::mutedInk), this));
    _row = new VantrelListRow({.title = QStringLiteral("允许本机协助"), .key = QStringLiteral("screening-assistance-row")}, this);
    _switch = new VantrelSwitch(QStringLiteral("screening-assistance-switch"));
    _row->setTrailing(_switch);
    connect(_switch, &QAbstractButton::toggled, this, [this](bool on) {
        // Only a difference from the controller's state is a request, so a toggle to the value
        // already held starts no call.
        if (on != _controller->state().assistanceEnabled) {
            async::spawn(_controller->enableAssistance(on));
        }
    });
    column->addWidget(_row);
    // The sliders store copies of the commit closure; a weak pointer keeps those copies from
    // extending the controller's life.
    const std::weak_ptr<ScreenShareController> weak = _controller;
    // A refused limit fails nothing here: the slider shows the controller's value again.
    const auto commit = [weak](std::optional<std::int64_t> rate, std::optional<std::int64_t> budget,
                               std::function<void()> done) {
        const auto held = weak.lock();
        if (!held) {
            // Even with the controller gone, done must be called, or the slider would keep showing
            // the chosen number and ignore setValue.
            done();
            return;
        }
        // Everything the coroutine needs is passed as a parameter, because parameters are copied
        // into its frame while captures would live in this temporary lambda and be gone after the
        // first suspension. The shared pointer also keeps the controller alive until the call
        // ends.
        async::spawn([](std::shared_ptr<ScreenShareController> of, std::optional<std::int64_t> bits,
                        std::optional<std::int64_t> bytes, std::function<void()> settled) -> QCoro::Task<void> {
            auto changing = of->setAssistanceLimits(bits, bytes);
            (void)co_await async::attempt(std::move(changing));
            settled();
        }(held, rate, budget, std::move(done)));
    };
    // Whole megabits become bits per second: 20 is passed as 20,000,000. The empty second argument
    // means this slider names no budget.
    _upstream = new ScreeningLimitSlider(
        QStringLiteral("上行限额"), QStringLiteral("Mbps"), 50,
        [commit](int n, std::function<void()> done) { commit(std::int64_t(n) * 1'000'000, std::nullopt, std::move(done)); },
        QStringLiteral("screening-assistance-upstream"), this);
    // Gigabytes are decimal here: 30 is passed as 30,000,000,000 bytes, with no rate named.
    _budget = new ScreeningLimitSlider(
        QStringLiteral("每月流量"), QStringLiteral("GB"), 100,
        [commit](int n, std::function<void()> done) { commit(std::nullopt, std::int64_t(n) * 1'000'000'000, std::move(done)); },
        QStringLiteral("screening-assistance-budget"), this);
    column->addWidget(_upstream);
    column->addWidget(_budget);
    _usage = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), this);
    _usage->setObjectName(QStringLiteral("screening-assistance-usage"));
    _reason = new VantrelText(QString(), VantrelText::tinted(theme->textTheme.bodySmall, T::mutedInk), this);
    _reason->setObjectName(QStringLiteral("screening-assistance-reason"));
    column->addWidget(_usage);
    column->addWidget(_reason);
    column->addStretch(1);
    connect(_controller.get(), &ScreenShareController::changed, this, &ScreeningAssistanceSettings::sync);
    sync();
}

ScreeningAssistanceSettings::~ScreeningAssistanceSettings() = default;

QString ScreeningAssistanceSettings::phaseLabel() const
{
    return phaseText(_controller->state().assistance.phase);
}

// Copies the controller's state into the controls; it runs once at construction and again on each
// changed signal.
void ScreeningAssistanceSettings::sync()
{
    const ScreenShareState &state = _controller->state();
    // Without the blocker, setChecked would emit toggled and run the handler meant for the user's
    // own change.
    const QSignalBlocker quiet(_switch);
    _switch->setChecked(state.assistanceEnabled);
    _row->setSubtitles({phaseLabel()});
    // Reverses the factor used on commit. The slider rounds what it shows, so 2,500,000 bits per
    // second arrives as 2.5 and reads 3 Mbps.
    _upstream->setValue(double(state.assistance.limits.maxOutboundBitsPerSecond) / 1'000'000);
    _budget->setValue(double(state.assistance.limits.monthlyBudgetBytes) / 1'000'000'000);
    const auto &sample = state.assistance.sample;
    // The usage line stays hidden until there is a sample; 1,234,000,000 bytes then reads 1.23 GB.
    _usage->setVisible(sample.has_value());
    if (sample) {
        _usage->setText(QStringLiteral("本月已用 ") + QString::number(double(sample->usedThisMonthBytes()) / 1'000'000'000, 'f', 2)
                        + QStringLiteral(" GB"));
    }
    // The reason is an optional, so this test also guards the dereference below. A reason is not
    // shown while assistance is switched off.
    const bool reasonShown = state.assistance.reason && state.assistanceEnabled;
    _reason->setVisible(reasonShown);
    if (reasonShown) {
        _reason->setText(screeningAssistanceReasonLabel(*state.assistance.reason));
    }
}
