#pragma once

#include "features/screen_sharing/domain/screen_assistance_models.h"
#include "shared/json/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The agent's health, link and usage sample of this device as a relay ("assistance.sample").
// Immutable once read.
class ScreenAssistanceSample {
public:
    // FormatError, checked in this order: "Unknown assistance sample." (protocolVersion),
    // "Expected screen-sharing object." (environment, link, usage), "Invalid assistance
    // observations." (thermal or link state), "Invalid assistance limit reasons." (at most 12 texts
    // of at most 80 characters), "Invalid assistance health.", "Invalid assistance load.",
    // "Invalid assistance link observation.", "Measured assistance requires real
    // acknowledgments.", then the screen-sharing readers' field errors.
    [[nodiscard]] static ScreenAssistanceSample fromJson(const Json &value);

    // Safe to relay on: known metering, battery and load; none of them; a normal (or unknown)
    // thermal state; load below 0.8 (0.5 when the thermal state is unknown).
    [[nodiscard]] bool environmentSafeForOptIn() const;
    [[nodiscard]] bool linkMeasured() const;
    // {month, usedThisMonthBytes, uplinkBitsPerSecond, linkState, rttMs, lossRatio, loadRatio,
    //  metered, onBattery, powerSaver, thermalState}; missing values as null.
    [[nodiscard]] Json quality() const;
    // {optIn true, uploadBps, monthlyLimit} followed by quality().
    [[nodiscard]] Json configure(const ScreenAssistanceLimits &limits) const;

    [[nodiscard]] const Json &environment() const { return _environment; }
    [[nodiscard]] const Json &link() const { return _link; }
    [[nodiscard]] const QString &month() const { return _month; }
    [[nodiscard]] std::int64_t usedThisMonthBytes() const { return _usedThisMonthBytes; }
    [[nodiscard]] const QString &mode() const { return _mode; }
    [[nodiscard]] const QStringList &limitedReasons() const { return _limitedReasons; }
    [[nodiscard]] std::int64_t nativeMaxOutboundBitsPerSecond() const { return _nativeMaxOutboundBitsPerSecond; }

private:
    Json _environment = Json::object();
    Json _link = Json::object();
    QString _month;
    std::int64_t _usedThisMonthBytes = 0;
    QString _mode;
    QStringList _limitedReasons;
    std::int64_t _nativeMaxOutboundBitsPerSecond = 0;
};

// Where relay assistance stands, as the relay runtime tells its controller; `off` is the
// controller's own (no relay runs). In index order: the assistance settings pick their status text
// by it.
enum class ScreenAssistancePhase { off, probing, available, forwarding, limited, paused, failed };

struct ScreenAssistanceState {
    ScreenAssistancePhase phase = ScreenAssistancePhase::off;
    ScreenAssistanceLimits limits;
    std::optional<ScreenAssistanceSample> sample;
    std::optional<QString> reason;
};
