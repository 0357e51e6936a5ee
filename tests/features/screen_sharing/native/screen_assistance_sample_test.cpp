// The relay's assistance sample read from the agent's JSON: one valid sample, a table of single
// faults with the message only that fault gives, and whether a sample is safe to relay on.

#include "features/screen_sharing/domain/screen_assistance_sample.h"

#include "shared/errors/format_error.h"
#include "shared/json/json_parse.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Valid as a whole, so that a row which edits one value breaks one rule. All the "Known" flags are
// true and the load is 0.3, which also makes it safe to relay on.
const char *kSample = R"({"protocolVersion": 1,
  "environment": {"thermalState": "NORMAL", "metered": false, "onBattery": false, "powerSaver": false,
                  "meteredKnown": true, "onBatteryKnown": true, "loadKnown": true, "loadRatio": 0.3},
  "link": {"state": "MEASURED", "uplinkBitsPerSecond": 20000000, "rttMs": 12, "lossRatio": 0.01},
  "usage": {"month": "2026-12", "bytes": 1000},
  "limitedReasons": ["uplink_low"],
  "sampledAt": "2026-12-19T10:00:00.000Z", "mode": "LIMITED", "maxOutboundBitsPerSecond": 15000000})";

Json sample()
{
    // Parsed anew at each call, so a test can edit its copy without changing another's.
    return parseJson(kSample);
}

TEST(ScreenAssistanceSampleTest, ReadsTheSampleAndGivesItsQualityAndConfiguration)
{
    const ScreenAssistanceSample read = ScreenAssistanceSample::fromJson(sample());
    EXPECT_EQ(read.month(), "2026-12");
    EXPECT_EQ(read.usedThisMonthBytes(), 1000);
    EXPECT_EQ(read.mode(), "LIMITED");
    EXPECT_EQ(read.limitedReasons(), QStringList{QStringLiteral("uplink_low")});
    EXPECT_EQ(read.nativeMaxOutboundBitsPerSecond(), 15000000);
    EXPECT_TRUE(read.linkMeasured());
    // Safe although the mode is LIMITED and a reason is given: neither of them rules out opting
    // in.
    EXPECT_TRUE(read.environmentSafeForOptIn());
    // Comparing the dumped text makes the order of the keys count as well as their values.
    EXPECT_EQ(dumpJson(read.quality()),
              dumpJson(parseJson(R"({"month": "2026-12", "usedThisMonthBytes": 1000, "uplinkBitsPerSecond": 20000000,
                  "linkState": "MEASURED", "rttMs": 12, "lossRatio": 0.01, "loadRatio": 0.3, "metered": false,
                  "onBattery": false, "powerSaver": false, "thermalState": "NORMAL"})")));
    ScreenAssistanceLimits limits;
    // Below the 15000000 the sample itself allows, and this lower value is what uploadBps has to
    // give.
    limits.maxOutboundBitsPerSecond = 8000000;
    // Too large for 32 bits, so the budget has to stay a 64-bit number all the way into the
    // configuration.
    limits.monthlyBudgetBytes = 5000000000;
    const Json configure = read.configure(limits);
    EXPECT_EQ(configure.at("optIn"), true);
    EXPECT_EQ(configure.at("uploadBps"), 8000000);
    EXPECT_EQ(configure.at("monthlyLimit"), 5000000000);
    EXPECT_EQ(configure.at("thermalState"), "NORMAL");
    // The order of insertion is kept: sorted by name, "monthlyLimit" would come before "optIn".
    EXPECT_EQ(configure.begin().key(), "optIn");
}

struct SampleFault {
    const char *name;
    // Changes a fresh copy of the valid sample in place.
    std::function<void(Json &)> edit;
    // The full text, since it is what tells which check refused the sample.
    const char *message;
};

// Lets gtest show the row by its name when it fails.
void PrintTo(const SampleFault &row, std::ostream *out)
{
    *out << row.name;
}

class ScreenAssistanceSampleFaultTest : public ::testing::TestWithParam<SampleFault> {};

TEST_P(ScreenAssistanceSampleFaultTest, FailsWithItsMessage)
{
    Json value = sample();
    GetParam().edit(value);
    // Only FormatError is caught; an exception of another type leaves the test body and gtest
    // reports it as a failure.
    try {
        (void)ScreenAssistanceSample::fromJson(value);
        // Reached only when the faulty sample was accepted, which would otherwise pass unnoticed.
        ADD_FAILURE() << "read without failure";
    } catch (const FormatError &error) {
        // Compares the characters, not the two pointers.
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

// Related faults are kept apart by their messages. A round trip of -1 is an invalid link
// observation, while removing it with the state still MEASURED gives the message about real
// acknowledgments.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenAssistanceSampleFaultTest,
    ::testing::Values(
        SampleFault{"AnotherVersion", [](Json &v) { v["protocolVersion"] = 2; }, "Unknown assistance sample."},
        SampleFault{"EnvironmentNoObject", [](Json &v) { v["environment"] = Json::array(); },
                    "Expected screen-sharing object."},
        SampleFault{"UnknownThermalState", [](Json &v) { v["environment"]["thermalState"] = "HOT"; },
                    "Invalid assistance observations."},
        SampleFault{"UnknownLinkState", [](Json &v) { v["link"]["state"] = "GUESSED"; },
                    "Invalid assistance observations."},
        SampleFault{"ThirteenReasons",
                    [](Json &v) { v["limitedReasons"] = Json(std::vector<std::string>(13, "busy")); },
                    "Invalid assistance limit reasons."},
        SampleFault{"AReasonOfEightyOneCharacters",
                    [](Json &v) { v["limitedReasons"] = Json::array({std::string(81, 'r')}); },
                    "Invalid assistance limit reasons."},
        SampleFault{"MeteredNotABoolean", [](Json &v) { v["environment"]["metered"] = "no"; },
                    "Invalid assistance health."},
        SampleFault{"LoadAboveOne", [](Json &v) { v["environment"]["loadRatio"] = 1.5; }, "Invalid assistance load."},
        SampleFault{"NegativeRoundTrip", [](Json &v) { v["link"]["rttMs"] = -1; },
                    "Invalid assistance link observation."},
        SampleFault{"MeasuredWithoutRoundTrip", [](Json &v) { v["link"].erase("rttMs"); },
                    "Measured assistance requires real acknowledgments."},
        SampleFault{"NegativeUsage", [](Json &v) { v["usage"]["bytes"] = -1; }, "Invalid screen-sharing bytes."},
        SampleFault{"OutboundAboveTheLimit", [](Json &v) { v["maxOutboundBitsPerSecond"] = 100000001; },
                    "Invalid screen-sharing maxOutboundBitsPerSecond."}),
    [](const ::testing::TestParamInfo<SampleFault> &info) { return info.param.name; });

// An edit that leaves the sample readable, with the verdict expected of it.
struct SampleSafety {
    const char *name;
    std::function<void(Json &)> edit;
    bool safe;
};

void PrintTo(const SampleSafety &row, std::ostream *out)
{
    *out << row.name;
}

class ScreenAssistanceSampleSafetyTest : public ::testing::TestWithParam<SampleSafety> {};

TEST_P(ScreenAssistanceSampleSafetyTest, DecidesWhetherToRelay)
{
    Json value = sample();
    GetParam().edit(value);
    // An unsafe environment is an answer and not a read error, so fromJson must not throw for any
    // of these rows.
    EXPECT_EQ(ScreenAssistanceSample::fromJson(value).environmentSafeForOptIn(), GetParam().safe);
}

// The first two rows share a load of 0.6 and differ only in the thermal state: it is accepted with
// NORMAL and refused with UNAVAILABLE. The later rows each spoil one condition of the valid
// sample.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenAssistanceSampleSafetyTest,
    ::testing::Values(
        SampleSafety{"NormalAtSixTenths", [](Json &v) { v["environment"]["loadRatio"] = 0.6; }, true},
        SampleSafety{"UnknownThermalAtSixTenths",
                     [](Json &v) {
                         v["environment"]["thermalState"] = "UNAVAILABLE";
                         // Raised from 0.3 so that the row meets the same load as
                         // NormalAtSixTenths.
                         v["environment"]["loadRatio"] = 0.6;
                     },
                     false},
        SampleSafety{"LoadNotKnownNorGiven",
                     [](Json &v) {
                         // The flag and the value go together: a sample that says its load is not
                         // known can be read without a ratio, but is not safe to relay on.
                         v["environment"]["loadKnown"] = false;
                         v["environment"].erase("loadRatio");
                     },
                     false},
        SampleSafety{"Metered", [](Json &v) { v["environment"]["metered"] = true; }, false},
        SampleSafety{"Serious", [](Json &v) { v["environment"]["thermalState"] = "SERIOUS"; }, false}),
    [](const ::testing::TestParamInfo<SampleSafety> &info) { return info.param.name; });

} // namespace
