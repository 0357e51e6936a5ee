// The whole client against the local service as two people use it one after the other on one
// machine, and as a member code typed into the share-link box is taken: nothing of the previous
// account decides where the next one starts, and every share-link page has a way back.

#include "core/routing/vantrel_router.h"
#include "features/default_island/presentation/no_default_island_page.h"
#include "features/island_home/presentation/island_home_hud.h"
#include "features/island_home/presentation/island_home_modes.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_sharing/presentation/my_islands_panel.h"
#include "features/island_sharing/presentation/share_link_accept_page.h"
#include "features/session/presentation/pages/auth_button.h"
#include "features/session/presentation/pages/auth_page.h"
#include "features/session/presentation/pages/auth_text_field.h"
#include "features/session/presentation/pages/hosted_auth_entry_section.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {

using vantrel::test::waitUntil;

class AccountSwitchServiceTest : public vantrel::test::AppServiceTest {
protected:
    IslandHomePage *readyHome()
    {
        IslandHomePage *page = nullptr;
        waitUntil([&] { return (page = window->findChild<IslandHomePage *>()) != nullptr && page->ready() != nullptr; },
                  10000);
        return page && page->ready() ? page : nullptr;
    }

    template <typename T>
    T *named(const char *name)
    {
        T *found = nullptr;
        waitUntil([&] { return (found = window->findChild<T *>(QString::fromLatin1(name))) != nullptr; }, 10000);
        return found;
    }
};

// A user signs out of their island; another account without an island signs in on the same
// client and is offered onboarding, not the first account's island ("暂时不能进入这座岛").
TEST_F(AccountSwitchServiceTest, TheNextAccountStartsFromItsOwnStateAfterASignOut)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    IslandHomePage *home = readyHome();
    ASSERT_NE(home, nullptr);
    home->ready()->hud()->chooseAccountEntry(QStringLiteral("signOut"));
    ASSERT_TRUE(settlesAt(QStringLiteral("/login"))) << "the page left is not carried to the next sign-in: "
                                                     << location().toStdString();

    router().go(QStringLiteral("/login/account"));
    AuthPage *auth = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (auth = window->findChild<AuthPage *>()) != nullptr && auth->hostedSection(); }));
    auth->hostedSection()->emailField()->setText(QStringLiteral("second@vantrel.local"));
    auth->hostedSection()->passwordField()->setText(QStringLiteral("vantrel-second-2"));
    auth->hostedSection()->primaryButton()->click();
    EXPECT_TRUE(settlesAt(QStringLiteral("/onboarding/default-island"))) << location().toStdString();
    EXPECT_TRUE(waitUntil([&] { return window->findChild<NoDefaultIslandPage *>() != nullptr; }));
}

// A member invite code typed into "我的岛"'s share-link box opens the share-link page, which cannot
// find a share link for it: the page says so, offers to join as a member with the code and has a
// way back (its button, Escape and the mouse's back button).
TEST_F(AccountSwitchServiceTest, AMemberCodeInTheShareLinkBoxCanJoinOrGoBack)
{
    startAs(vantrel::test::LocalService::sampleToken);
    ASSERT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << location().toStdString();
    const auto typeCode = [&] {
        IslandHomePage *home = readyHome();
        ASSERT_NE(home, nullptr);
        home->ready()->openPanel(IslandHudPanelKind::myIslands);
        auto *field = named<QLineEdit>("shareQuickOpenField");
        ASSERT_NE(field, nullptr);
        field->setText(QStringLiteral("vant-qs000007"));
        auto *button = named<QAbstractButton>("shareQuickOpenButton");
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); })) << "the panel takes input once it has come in";
        button->click();
        ASSERT_TRUE(settlesAt(QStringLiteral("/join/VANT-QS000007/preview"))) << location().toStdString();
        ASSERT_NE(named<QWidget>("share-link-failure-view"), nullptr);
    };

    typeCode();
    ASSERT_NE(named<QAbstractButton>("share-link-join-as-member"), nullptr);
    ASSERT_NE(named<QAbstractButton>("share-link-cancel"), nullptr);
    settle(400);
    shot("share_link_member_code.png");
    auto *page = window->findChild<ShareLinkAcceptPage *>();
    ASSERT_NE(page, nullptr);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(page, &escape);
    EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_tinglan_0001"))) << "Escape goes back: " << location().toStdString();

    typeCode();
    named<QAbstractButton>("share-link-join-as-member")->click();
    EXPECT_TRUE(settlesAt(QStringLiteral("/islands/isl_qingshi_0007"))) << location().toStdString();
    const auto joins = service().requests(QStringLiteral("POST"), QStringLiteral("/islands/join"));
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]["body"]["inviteCode"], "VANT-QS000007");
}

} // namespace
