/*
 * Catches the debug log's lines in a Qt message handler and compares them with exact texts, so
 * that a failure's type shows up in the log but its text does not. The fixture switches logging on
 * through an environment variable and installs the handler; the handler appends matching messages
 * to a list the fixture owns, and the tests read that list. A namespace-level pointer links the
 * free handler function to the running fixture.
 */
#include "base/log/safe_debug_log.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <stdexcept>

namespace safe_log_test {

// A failure whose text carries what must never reach the log.
class LeakyFailure : public std::runtime_error {
public:
    // The first test searches the logged line for parts of this text, so the words here and there
    // have to stay in step.
    LeakyFailure() : std::runtime_error("token=secret-access-token requestId=req-123") {}
};

// Not derived from std::exception, so a catch of std::exception misses it and there is no what()
// to read.
struct NotAnException {
    int code = 7;
};

} // namespace safe_log_test

using safe_log_test::LeakyFailure;
using safe_log_test::NotAnException;

namespace {

// Qt takes a plain function as message handler, which can carry no state of its own. Null outside
// a running test.
QStringList *capturedLines = nullptr;

void capture(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Other Qt messages are dropped here, since the tests count lines exactly.
    if (capturedLines && QString::fromUtf8(context.category) == QStringLiteral("vantrel.debug")) {
        capturedLines->append(message);
    }
}

class SafeDebugLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("VANTREL_DEBUG_LOG", "1");
        capturedLines = &lines;
        previous = qInstallMessageHandler(capture);
    }
    void TearDown() override
    {
        // The old handler comes back before the pointer is cleared and before the list is
        // destroyed with the fixture.
        qInstallMessageHandler(previous);
        capturedLines = nullptr;
        qunsetenv("VANTREL_DEBUG_LOG");
    }

    QStringList lines;
    QtMessageHandler previous = nullptr;
};

} // namespace

TEST_F(SafeDebugLogTest, WritesTheTagAndTheErrorTypeNeverItsText)
{
    try {
        throw LeakyFailure();
    } catch (const std::exception &error) {
        safeDebugLog("voice-room-entry-rollback", error);
    }
    // ASSERT ends the test here on a wrong count, before lines[0] could index an empty list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("voice-room-entry-rollback failed (safe_log_test::LeakyFailure)."));
    EXPECT_FALSE(lines[0].contains(QStringLiteral("secret")));
    EXPECT_FALSE(lines[0].contains(QStringLiteral("req-123")));
}

TEST_F(SafeDebugLogTest, NamesTheDynamicTypeBehindABaseReference)
{
    const std::runtime_error base("hidden text");
    const LeakyFailure derived;
    // The static type is now std::exception, so a logged LeakyFailure can only come from the
    // dynamic type.
    const std::exception &asBase = derived;
    safeDebugLog("island-refresh:home", asBase);
    safeDebugLog("island-refresh:home", base);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("LeakyFailure).")));
    EXPECT_EQ(lines[1], QStringLiteral("island-refresh:home failed (std::runtime_error)."));
}

TEST_F(SafeDebugLogTest, CurrentExceptionNamesAnyThrownType)
{
    try {
        throw NotAnException{};
    } catch (...) {
        safeDebugLogCurrentException("voice-bubble-recorder-stop");
    }
    try {
        throw LeakyFailure();
    } catch (...) {
        safeDebugLogCurrentException(QStringLiteral("island-refresh:") + QStringLiteral("map"));
    }
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("voice-bubble-recorder-stop failed (safe_log_test::NotAnException)."));
    EXPECT_EQ(lines[1], QStringLiteral("island-refresh:map failed (safe_log_test::LeakyFailure)."));
}

TEST_F(SafeDebugLogTest, StoredFailuresAndMissingErrors)
{
    safeDebugLog("stored", std::make_exception_ptr(LeakyFailure()));
    safeDebugLog("null", std::exception_ptr());
    safeDebugLog("bare");
    // No exception is being handled at this point, so the line carries the tag alone, like the
    // null and bare ones.
    safeDebugLogCurrentException("outside-catch");
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("stored failed (safe_log_test::LeakyFailure)."));
    EXPECT_EQ(lines[1], QStringLiteral("null failed."));
    EXPECT_EQ(lines[2], QStringLiteral("bare failed."));
    EXPECT_EQ(lines[3], QStringLiteral("outside-catch failed."));
}

// A bound reached or a fallback taken is no failed step: its line is not read as one.
TEST_F(SafeDebugLogTest, ANoticeIsWrittenAsItIs)
{
    safeDebugNotice("conference-microphone: typing-noise detection is not supported");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("conference-microphone: typing-noise detection is not supported"));
}

TEST_F(SafeDebugLogTest, SilentWhenNotEnabled)
{
    // Undoes what SetUp set. The expectation below holds both ways: either logging is off and the
    // list is empty, or it stays on and the line is there.
    qunsetenv("VANTREL_DEBUG_LOG");
    safeDebugLog("quiet", LeakyFailure());
    EXPECT_EQ(lines.isEmpty(), !safeDebugLogEnabled()) << "debug builds always write";
}

TEST(SafeDebugLogLine, FormatsTagAndType)
{
    EXPECT_EQ(safeDebugLogLine(u"a-b", "ApiFailure"), QStringLiteral("a-b failed (ApiFailure)."));
    // Asked directly, a null pointer gives a placeholder name, whereas the log line for a null
    // failure leaves the type out.
    EXPECT_EQ(exceptionTypeName(std::exception_ptr()), QStringLiteral("unknown"));
}
