/*
 * Parses one assistance sample, checks its environment and link observations, and answers
 * questions from it. fromJson checks the whole sample before returning it and keeps the
 * environment and link objects as JSON, which the later methods read by key. quality() flattens
 * those observations into one object, and configure() adds the user's limits to it to form an
 * opt-in request body.
 */
#include "features/screen_sharing/domain/screen_assistance_sample.h"

#include "core/screen_sharing/screen_wire_readers.h"
#include "shared/errors/format_error.h"
#include "shared/text/utf16.h"

#include <cmath>

namespace {

// A missing key, null or any value other than the boolean true counts as false, so an unreported
// flag is treated as not known.
bool isTrue(const Json &map, const char *key)
{
    const auto found = map.find(key);
    return found != map.end() && *found == Json(true);
}

// The type test must come first, since get<double>() throws on a value that is not a number.
bool isFiniteNumber(const Json &value)
{
    return value.is_number() && std::isfinite(value.get<double>());
}

Json valueOrNull(const Json &map, const char *key)
{
    const auto found = map.find(key);
    return found == map.end() ? Json(nullptr) : *found;
}

} // namespace

ScreenAssistanceSample ScreenAssistanceSample::fromJson(const Json &value)
{
    const Json &map = screenMap(value);
    if (!screenIntegerIs(screenField(map, "protocolVersion"), 1)) {
        throw FormatError("Unknown assistance sample.");
    }
    const Json &environment = screenMap(screenField(map, "environment"));
    const Json &link = screenMap(screenField(map, "link"));
    const Json &usage = screenMap(screenField(map, "usage"));

    const Json &thermal = screenField(environment, "thermalState");
    const Json &linkState = screenField(link, "state");
    const bool knownThermal = thermal == Json("NORMAL") || thermal == Json("UNAVAILABLE")
        || thermal == Json("SERIOUS") || thermal == Json("CRITICAL");
    // Thermal and link states are closed sets: a new state must be added here, or samples that
    // carry it are rejected.
    if (!knownThermal || !(linkState == Json("PROBING") || linkState == Json("MEASURED"))) {
        throw FormatError("Invalid assistance observations.");
    }

    ScreenAssistanceSample sample;
    const Json &reasons = screenField(map, "limitedReasons");
    // An empty list is valid; at most 12 reasons of up to 80 UTF-16 units each are kept.
    if (!reasons.is_array() || reasons.size() > 12) {
        throw FormatError("Invalid assistance limit reasons.");
    }
    for (const Json &reason : reasons) {
        if (!reason.is_string()) {
            throw FormatError("Invalid assistance limit reasons.");
        }
        const QString text = utf16::fromUtf8(reason.get_ref<const std::string &>());
        if (text.size() > 80) {
            throw FormatError("Invalid assistance limit reasons.");
        }
        sample._limitedReasons.append(text);
    }

    // These three must be booleans even when the matching "Known" flag is false.
    for (const char *key : {"metered", "onBattery", "powerSaver"}) {
        if (!screenField(environment, key).is_boolean()) {
            throw FormatError("Invalid assistance health.");
        }
    }
    // The load is checked only when all three flags are true. With any of them unset, a loadRatio
    // of 7 or none at all passes here, but environmentSafeForOptIn then returns false before it
    // reads the load.
    if (isTrue(environment, "meteredKnown") && isTrue(environment, "onBatteryKnown") && isTrue(environment, "loadKnown")) {
        const Json &load = screenField(environment, "loadRatio");
        if (!isFiniteNumber(load) || load.get<double>() < 0 || load.get<double>() > 1) {
            throw FormatError("Invalid assistance load.");
        }
    }
    const bool measured = linkState == Json("MEASURED");
    // While the link is still PROBING, a missing or null figure is skipped; once it is MEASURED,
    // all three are required. A figure that is present must be finite and not negative in either
    // state.
    for (const char *key : {"uplinkBitsPerSecond", "rttMs", "lossRatio"}) {
        const auto found = link.find(key);
        if (found == link.end() || found->is_null()) {
            if (measured) {
                throw FormatError("Measured assistance requires real acknowledgments.");
            }
            continue;
        }
        if (!isFiniteNumber(*found) || found->get<double>() < 0) {
            throw FormatError("Invalid assistance link observation.");
        }
    }

    (void)screenDate(map, "sampledAt");
    sample._month = screenString(usage, "month");
    sample._usedThisMonthBytes = screenInt(usage, "bytes", 0);
    sample._mode = screenString(map, "mode");
    sample._nativeMaxOutboundBitsPerSecond = screenInt(map, "maxOutboundBitsPerSecond", 0, 100'000'000);
    sample._environment = environment;
    sample._link = link;
    return sample;
}

// Unknown conditions count against opting in: metering, battery and load must all be known before
// their values are looked at.
bool ScreenAssistanceSample::environmentSafeForOptIn() const
{
    if (!isTrue(_environment, "meteredKnown") || !isTrue(_environment, "onBatteryKnown")
        || !isTrue(_environment, "loadKnown")) {
        return false;
    }
    if (isTrue(_environment, "metered") || isTrue(_environment, "onBattery") || isTrue(_environment, "powerSaver")) {
        return false;
    }
    const Json thermal = valueOrNull(_environment, "thermalState");
    const bool unavailable = thermal == Json("UNAVAILABLE");
    if (thermal != Json("NORMAL") && !unavailable) {
        return false;
    }
    const Json load = valueOrNull(_environment, "loadRatio");
    // A load that is not a finite number counts as 1.0, which is above both limits below and so
    // gives false.
    const double ratio = isFiniteNumber(load) ? load.get<double>() : 1.0;
    // Without a thermal reading the load limit is stricter: 0.6 passes when the state is NORMAL
    // but not when it is UNAVAILABLE. The limits themselves are excluded, so exactly 0.8 fails.
    return ratio < (unavailable ? 0.5 : 0.8);
}

bool ScreenAssistanceSample::linkMeasured() const
{
    return valueOrNull(_link, "state") == Json("MEASURED");
}

// Observations that were not reported are written as null, so the result has the same keys for
// every sample.
Json ScreenAssistanceSample::quality() const
{
    Json quality = Json::object();
    quality["month"] = utf16::toUtf8(_month);
    quality["usedThisMonthBytes"] = _usedThisMonthBytes;
    quality["uplinkBitsPerSecond"] = valueOrNull(_link, "uplinkBitsPerSecond");
    quality["linkState"] = valueOrNull(_link, "state");
    quality["rttMs"] = valueOrNull(_link, "rttMs");
    quality["lossRatio"] = valueOrNull(_link, "lossRatio");
    quality["loadRatio"] = valueOrNull(_environment, "loadRatio");
    quality["metered"] = valueOrNull(_environment, "metered");
    quality["onBattery"] = valueOrNull(_environment, "onBattery");
    quality["powerSaver"] = valueOrNull(_environment, "powerSaver");
    quality["thermalState"] = valueOrNull(_environment, "thermalState");
    return quality;
}

// The limits are copied as given; this method does not call validate().
Json ScreenAssistanceSample::configure(const ScreenAssistanceLimits &limits) const
{
    Json body = Json::object();
    body["optIn"] = true;
    body["uploadBps"] = limits.maxOutboundBitsPerSecond;
    body["monthlyLimit"] = limits.monthlyBudgetBytes;
    // The loop needs this named copy: quality() returns a new object each time, and begin() and
    // end() must come from the same one.
    const Json measured = quality();
    for (auto it = measured.begin(); it != measured.end(); ++it) {
        body[it.key()] = it.value();
    }
    return body;
}
