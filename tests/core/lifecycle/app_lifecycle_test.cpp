#include "core/lifecycle/app_lifecycle.h"

#include <QWindow>

#include <vector>

#include <gtest/gtest.h>

namespace {

struct LifecycleCase {
    const char *name;
    Qt::ApplicationState qt;
    bool windowShown;
    AppLifecycleState expected;
};

// An inactive desktop window (the user clicked into another program) is still the foreground;
// only a minimised or hidden window, or a suspended application, is the background.
TEST(AppLifecycleTest, QtStatesMapToTheLifecycleOfTheDesktop)
{
    const LifecycleCase cases[] = {
        {"active", Qt::ApplicationActive, true, AppLifecycleState::resumed},
        {"inactive", Qt::ApplicationInactive, true, AppLifecycleState::resumed},
        {"hidden", Qt::ApplicationHidden, false, AppLifecycleState::hidden},
        {"hidden, window still mapped", Qt::ApplicationHidden, true, AppLifecycleState::hidden},
        {"minimised", Qt::ApplicationInactive, false, AppLifecycleState::hidden},
        {"suspended", Qt::ApplicationSuspended, false, AppLifecycleState::paused},
        {"suspended, window still mapped", Qt::ApplicationSuspended, true, AppLifecycleState::paused},
    };
    for (const LifecycleCase &c : cases) {
        EXPECT_EQ(appLifecycleStateOf(c.qt, c.windowShown), c.expected) << c.name;
    }
    EXPECT_EQ(appLifecycleName(AppLifecycleState::resumed), QStringLiteral("resumed"));
    EXPECT_EQ(appLifecycleName(AppLifecycleState::hidden), QStringLiteral("hidden"));
    EXPECT_EQ(appLifecycleName(AppLifecycleState::paused), QStringLiteral("paused"));
    EXPECT_EQ(appLifecycleName(AppLifecycleState::detached), QStringLiteral("detached"));
}

// The running application: a shown window is the foreground whether or not it has the focus;
// minimising it is the one change reported, and showing it again brings the foreground back.
TEST(AppLifecycleTest, TheWatchReportsAMinimisedWindowAndItsReturn)
{
    QWindow window;
    window.resize(320, 200);
    window.show();
    AppLifecycleWatch watch;
    EXPECT_EQ(watch.state(), AppLifecycleState::resumed);
    std::vector<AppLifecycleState> changes;
    QObject::connect(&watch, &AppLifecycleWatch::changed, [&changes](AppLifecycleState state) { changes.push_back(state); });

    window.setWindowStates(Qt::WindowMinimized);
    EXPECT_EQ(changes, std::vector<AppLifecycleState>{AppLifecycleState::hidden});

    window.setWindowStates(Qt::WindowNoState);
    EXPECT_EQ(changes, (std::vector<AppLifecycleState>{AppLifecycleState::hidden, AppLifecycleState::resumed}));
}

} // namespace
