#include "base/async/virtual_scheduler.h"
#include "core/diagnostics/auth_diagnostics_provider.h"
#include "base/providers/provider_container.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

const QDateTime someTime = QDateTime::fromMSecsSinceEpoch(1800000000000LL, Qt::UTC);

AuthDiagnosticEvent recordOne(const QString &operation, const std::optional<QString> &requestId, const QString &code)
{
    AuthDiagnostics diagnostics;
    diagnostics.record(someTime, operation, requestId, code);
    return diagnostics.entries().constLast();
}

} // namespace

TEST(AuthDiagnostics, OperationsOutsideTheirPatternBecomeTheFallback)
{
    const std::pair<QString, QString> cases[] = {
        {"signIn", "signIn"},
        {"bearerRefresh", "bearerRefresh"},
        {"a", "a"},
        {"A" + QString(63, 'b'), "A" + QString(63, 'b')},
        {"A" + QString(64, 'b'), "authOperation"},
        {"", "authOperation"},
        {"sign in", "authOperation"},
        {"2fa", "authOperation"},
        {"sign_in", "authOperation"},
        {"signIn\n", "authOperation"},
        {"\nsignIn", "authOperation"},
        {QStringLiteral("登录"), "authOperation"},
        {"user@example.com", "authOperation"},
    };
    for (const auto &[given, recorded] : cases) {
        EXPECT_EQ(recordOne(given, std::nullopt, "X").operation, recorded) << given.toStdString();
    }
}

TEST(AuthDiagnostics, CodesOutsideTheirPatternBecomeTheFallback)
{
    const std::pair<QString, QString> cases[] = {
        {"AUTH_OPERATION_STARTED", "AUTH_OPERATION_STARTED"},
        {"invalid_grant", "invalid_grant"},
        {"auth.session-expired", "auth.session-expired"},
        {QString(80, 'C'), QString(80, 'C')},
        {QString(81, 'C'), "AUTH_EVENT"},
        {"", "AUTH_EVENT"},
        {"AUTH FAILED", "AUTH_EVENT"},
        {"AUTH_FAILED\n", "AUTH_EVENT"},
        {"Bearer eyJhbGciOi.J9", "AUTH_EVENT"},
        {"user@example.com", "AUTH_EVENT"},
        {"a/b", "AUTH_EVENT"},
        {"AUTH:1", "AUTH_EVENT"},
        {QStringLiteral("密码错误"), "AUTH_EVENT"},
    };
    for (const auto &[given, recorded] : cases) {
        EXPECT_EQ(recordOne("op", std::nullopt, given).safeCode, recorded) << given.toStdString();
    }
}

TEST(AuthDiagnostics, RequestIdsOutsideTheirPatternAreDropped)
{
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {"req_1.a:b-c", "req_1.a:b-c"},
        {QString(120, 'r'), QString(120, 'r')},
        {QString(121, 'r'), std::nullopt},
        {"", std::nullopt},
        {"req/1", std::nullopt},
        {"req 1", std::nullopt},
        {"req-1\n", std::nullopt},
        {"user@example.com", std::nullopt},
    };
    for (const auto &[given, recorded] : cases) {
        EXPECT_EQ(recordOne("op", given, "X").requestId, recorded) << given.value_or("<none>").toStdString();
    }
}

TEST(AuthDiagnostics, TimesAreKeptInUtc)
{
    const QDateTime shanghai(QDate(2027, 1, 15), QTime(16, 30), QTimeZone(8 * 3600));
    const auto event = recordOne("op", std::nullopt, "X");
    AuthDiagnostics diagnostics;
    diagnostics.record(shanghai, "op", std::nullopt, "X");
    const QDateTime recorded = diagnostics.entries().constFirst().time;
    EXPECT_EQ(recorded.timeSpec(), Qt::UTC);
    EXPECT_EQ(recorded, QDateTime(QDate(2027, 1, 15), QTime(8, 30), Qt::UTC));
    EXPECT_EQ(recorded.toString(Qt::ISODate), QStringLiteral("2027-01-15T08:30:00Z"));
    EXPECT_EQ(event.time, someTime);
}

TEST(AuthDiagnostics, KeepsTheNewestTwentyOldestFirstAndNotifiesEachRecord)
{
    AuthDiagnostics diagnostics;
    int notifications = 0;
    QObject::connect(&diagnostics, &AuthDiagnostics::changed, [&] { ++notifications; });
    for (int i = 1; i <= 20; ++i) {
        diagnostics.record(someTime.addSecs(i), QStringLiteral("op%1").arg(i), std::nullopt, "X");
    }
    ASSERT_EQ(diagnostics.entries().size(), 20);
    EXPECT_EQ(diagnostics.entries().constFirst().operation, "op1");

    diagnostics.record(someTime.addSecs(21), "op21", std::nullopt, "X");
    ASSERT_EQ(diagnostics.entries().size(), 20);
    EXPECT_EQ(diagnostics.entries().constFirst().operation, "op2");
    EXPECT_EQ(diagnostics.entries().constLast().operation, "op21");
    EXPECT_EQ(notifications, 21);
}

TEST(AuthDiagnostics, ProviderKeepsOneObjectAliveAndReportsItsEvents)
{
    async::VirtualScheduler scheduler;
    providers::ProviderContainer container(scheduler);
    const auto first = container.read(authDiagnosticsProvider.handle());
    int changes = 0;
    {
        auto subscription = container.listen<std::shared_ptr<AuthDiagnostics>>(
            authDiagnosticsProvider, [&](std::shared_ptr<AuthDiagnostics> &) { ++changes; });
        first->record(someTime, "signIn", std::nullopt, "AUTH_OPERATION_STARTED");
        scheduler.runMicrotasks();
    }
    scheduler.runAll();
    EXPECT_GE(changes, 1);
    EXPECT_EQ(container.read(authDiagnosticsProvider.handle()), first) << "events survive when nothing listens";
    EXPECT_EQ(first->entries().size(), 1);
}
