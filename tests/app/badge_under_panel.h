#pragma once

// A side panel opened over an occupancy badge covers it: in the window as shown the panel stands
// there, a press there reaches the panel, and the badge is not drawn (it waits until its room is
// in view again). The island home of `page` is shown in `window`, 1000 × 800, where the badge of
// 月台 stands in the desktop layout's panel column.

#include "features/island_home/domain/island_hud_layout_metrics.h"
#include "features/island_home/presentation/island_home_page.h"
#include "features/island_home/presentation/island_home_ready.h"
#include "features/island_scene/presentation/interaction/voice_room_occupancy_badge.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace vantrel::test {

inline constexpr const char *kPanelColumnRoom = "vr_moon_deck";

inline void expectAPanelOverTheBadgeCoversIt(QWidget &window, IslandHomePage &page,
                                             const std::function<void(const QString &)> &screenShot)
{
    const QString key = QStringLiteral("voice-room-occupancy-") + QLatin1String(kPanelColumnRoom);
    VoiceRoomOccupancyBadge *badge = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        badge = page.findChild<VoiceRoomOccupancyBadge *>(key);
        return badge && badge->isVisible();
    }, 30000)) << "月台 shows its badge";
    const QPointer<VoiceRoomOccupancyBadge> covered = badge;
    QTest::qWait(800);
    ASSERT_TRUE(covered && covered->isVisible());
    const QRect badgeRect(covered->mapTo(&window, QPoint(0, 0)), covered->size());
    screenShot(QStringLiteral("badge_before_panel"));

    page.ready()->openPanel(IslandHudPanelKind::members);
    QWidget *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        panel = page.findChild<QWidget *>(QStringLiteral("island-hud-panel-position"));
        return panel && panel->isVisible();
    }, 10000));
    QTest::qWait(800); // the panel's motion ends
    const QRect panelRect(panel->mapTo(&window, QPoint(0, 0)), panel->size());
    screenShot(QStringLiteral("badge_under_panel"));
    ASSERT_TRUE(panelRect.contains(badgeRect.center()))
        << "the panel opened over the badge's place: badge " << badgeRect.x() << "," << badgeRect.y() << ", panel "
        << panelRect.x() << "," << panelRect.y() << " " << panelRect.width() << "x" << panelRect.height();
    QWidget *hit = QApplication::widgetAt(window.mapToGlobal(badgeRect.center()));
    EXPECT_TRUE(hit && (hit == panel || panel->isAncestorOf(hit)))
        << "a press there reaches " << (hit ? hit->metaObject()->className() : "nothing") << " "
        << (hit ? hit->objectName().toStdString() : std::string());
    EXPECT_TRUE(!covered || !covered->isVisible()) << "the badge is not drawn over the panel";
}

} // namespace vantrel::test
