// The whole client against the local service: a signed-in user on the default island opens the
// profile through the opener the account menu calls, renames, saves and goes back.

#include "app/routing/app_router.h"
#include "features/account_profile/presentation/account_profile_page.h"
#include "features/account_profile/presentation/account_profile_routes.h"
#include "features/session/session_controller_provider.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using vantrel::test::waitUntil;

// Starts each test with the client signed in by the sample token, in a window of 1100 by 800.
class AccountProfileAppTest : public vantrel::test::AppServiceTest {
protected:
    void SetUp() override
    {
        AppServiceTest::SetUp();
        startAs(vantrel::test::LocalService::sampleToken, QSize(1100, 800));
    }
};

TEST_F(AccountProfileAppTest, TheAccountMenuOpensTheProfileWhichSavesAndGoesBack)
{
    // The start must settle here first, since this is also the place the last step has to return
    // to.
    const QString island = QStringLiteral("/islands/isl_tinglan_0001");
    ASSERT_TRUE(settlesAt(island)) << router().location().toStdString();

    openAccountProfile(router(), QStringLiteral("isl_tinglan_0001"));
    ASSERT_TRUE(settlesAt(QStringLiteral("/account/profile?islandId=isl_tinglan_0001")));
    AccountProfilePage *page = nullptr;
    // The assignment inside the condition is intended: it polls until the page widget exists and
    // keeps the pointer for the steps below.
    ASSERT_TRUE(waitUntil([&] { return (page = window->findChild<AccountProfilePage *>()) != nullptr; }));

    auto *name = page->findChild<QLineEdit *>(QStringLiteral("account-profile-display-name"));
    ASSERT_NE(name, nullptr);
    name->setFocus();
    name->setText(QStringLiteral("新潮")); // typed text: QTest's key clicks are ASCII only
    QTest::keyClick(name, Qt::Key_Return); // the done action saves
    auto session = container->read(sessionControllerProvider.handle());
    // The save runs asynchronously, so the session is polled for up to 15 seconds; currentUser is
    // tested first because it may be empty.
    ASSERT_TRUE(waitUntil([&] {
        return session->state().currentUser && session->state().currentUser->displayName == QStringLiteral("新潮");
    }, 15000));
    bool stored = false;
    // Asks the service for its own data, because the session alone would not prove that the name
    // was stored there.
    const nlohmann::json world = service().control("GET", QStringLiteral("/__control/world"));
    for (const auto &user : world["users"]) {
        // Name and id must match in the same entry, so another user with that name does not count.
        stored = stored || (user["id"] == "usr_demo_0001" && user["displayName"] == "新潮");
    }
    EXPECT_TRUE(stored) << "the service keeps the new name";
    // Only the start is compared, since the location also carries the islandId query.
    EXPECT_TRUE(router().location().startsWith(QStringLiteral("/account/profile"))) << "a save stays on the page";

    page->leavePage();
    EXPECT_TRUE(settlesAt(island)) << "back to the island it was opened from";
}

} // namespace
