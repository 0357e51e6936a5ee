/*
 * Feeds the same date texts to parseSceneIsoDateTime and wire::parseIsoDateTime and requires both
 * to accept or refuse together and to reach the same instant. Texts with a zone are also checked
 * against a fixed UTC string. Texts without one depend on the zone of the machine, so the two
 * readers are compared only with each other, unless LocalZone has pinned the zone first.
 */
#include "features/island_scene_model/data/scene_iso_date_time.h"

#include "shared/json/json_readers.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// The scene's date reader and the shared one read one grammar through one parser: the same texts
// are accepted, at the same instant (the shared one cut to milliseconds).
TEST(SceneIsoDateTime, AgreesWithTheSharedReaderOnYearsAndZones)
{
    struct Row {
        const char *text;
        const char *utc; // nullptr: refused by both
    };
    const Row rows[] = {
        {"2026-03-02T10:11:12.123456Z", "2026-03-02T10:11:12.123456Z"},
        {"2026-03-02 10:11 +01:30", "2026-03-02T08:41:00.000Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},     // year 0 is 1 BC
        {"-0001-12-31T23:59:59Z", "-000001-12-31T23:59:59.000Z"}, // 2 BC
        {"-0004-02-29T00:00:00Z", "-000004-02-29T00:00:00.000Z"}, // a leap year, as 0 is
        {"-0001-02-29T00:00:00Z", nullptr},
        {"+032767-12-31T23:59:59.999Z", "+032767-12-31T23:59:59.999Z"},
        {"-032767-01-01T00:00:00Z", "-032767-01-01T00:00:00.000Z"},
        {"+032768-01-01T00:00:00Z", nullptr},
        {"-032768-01-01T00:00:00Z", nullptr},
        {"+100000-01-01T00:00:00Z", nullptr}, // once wrapped round to year -31072
        {"+999999-12-31T00:00:00Z", nullptr},
        {"2026-03-02T10:00:00+24:00", nullptr},
        {"2026-03-02T10:00:00+05:99", nullptr},
        {"2026-03-02T10:00:00+23:59", "2026-03-01T10:01:00.000Z"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const auto scene = parseSceneIsoDateTime(row.text);
        const auto shared = wire::parseIsoDateTime(row.text);
        if (!row.utc) {
            EXPECT_FALSE(scene);
            EXPECT_FALSE(shared);
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference both results.
        ASSERT_TRUE(scene);
        ASSERT_TRUE(shared);
        EXPECT_EQ(formatSceneIsoDateTimeUtc(scene->instant), row.utc);
        EXPECT_TRUE(scene->hasZone);
        EXPECT_NE(shared->timeSpec(), Qt::LocalTime);
        // Floor rounds toward the past on both sides of 1970, while a plain cast rounds toward
        // zero: -1.5 ms becomes -2 with floor and -1 with a cast.
        const auto sceneMillis =
            std::chrono::floor<std::chrono::milliseconds>(scene->instant).time_since_epoch().count();
        EXPECT_EQ(shared->toMSecsSinceEpoch(), sceneMillis);
    }
}

TEST(SceneIsoDateTime, LocalTimesConvertAlikeAndKeepWhatWasWritten)
{
    // No UTC text is expected here, since the right answer changes with the zone the test runs in.
    for (const char *text : {"2026-07-01", "2026-07-01T10", "0000-06-15T12:00:00"}) {
        SCOPED_TRACE(text);
        const auto scene = parseSceneIsoDateTime(text);
        const auto shared = wire::parseIsoDateTime(text);
        ASSERT_TRUE(scene);
        ASSERT_TRUE(shared);
        EXPECT_FALSE(scene->hasZone);
        EXPECT_EQ(shared->timeSpec(), Qt::LocalTime);
        EXPECT_EQ(shared->toMSecsSinceEpoch(),
                  std::chrono::floor<std::chrono::milliseconds>(scene->instant).time_since_epoch().count());
    }
    // Both texts yield an instant, so hasTime is what tells a bare date from one with an hour.
    EXPECT_FALSE(parseSceneIsoDateTime("2026-07-01")->hasTime);
    EXPECT_TRUE(parseSceneIsoDateTime("2026-07-01T10")->hasTime);
}

// Local time in a zone with daylight saving, for the length of one test.
class LocalZone {
public:
    explicit LocalZone(const char *zone)
    {
        // The value is copied because the setenv below may invalidate the pointer that getenv
        // returned.
        if (const char *previous = std::getenv("TZ"))
            _previous = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        // An unset TZ and an empty one differ, so a variable that was absent is removed again
        // rather than set to empty text.
        if (_previous)
            ::setenv("TZ", _previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // A copy would restore the zone a second time, possibly in the middle of another test.
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    std::optional<std::string> _previous;
};

TEST(SceneIsoDateTime, ALocalTimeSkippedByDaylightSavingIsRefusedByBoth)
{
    // Being a local object, it puts the old zone back even when an ASSERT leaves the test early.
    const LocalZone berlin("Europe/Berlin");
    // Clocks went from 02:00 to 03:00 on 29 March 2026.
    EXPECT_FALSE(parseSceneIsoDateTime("2026-03-29T02:30:00"));
    EXPECT_FALSE(wire::parseIsoDateTime("2026-03-29T02:30:00"));
    // 03:30 exists and is already summer time, two hours ahead of UTC, hence 01:30Z.
    const auto summer = parseSceneIsoDateTime("2026-03-29T03:30:00");
    ASSERT_TRUE(summer);
    EXPECT_EQ(formatSceneIsoDateTimeUtc(summer->instant), "2026-03-29T01:30:00.000Z");
    const auto shared = wire::parseIsoDateTime("2026-03-29T03:30:00");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->toUTC().toString(Qt::ISODate), QStringLiteral("2026-03-29T01:30:00Z"));
}

} // namespace
