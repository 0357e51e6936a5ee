#pragma once

// The archipelago map in the whole client, signed in as the sample member on the sample world:
// the shown map page, the departure overlay over the island scene, the travel controller.

#include "features/island_home/presentation/island_map_departure_overlay.h"
#include "features/island_map/presentation/island_map_canvas.h"
#include "features/island_map/presentation/island_map_page.h"
#include "features/island_map/travel/island_travel_providers.h"
#include "features/islands/travel/island_travel_controller.h"
#include "support/app_service_fixture.h"
#include "support/async_wait.h"

#include <QApplication>
#include <QWheelEvent>

class IslandMapAppTest : public vantrel::test::AppServiceTest {
protected:
    static inline const QString kHome = QStringLiteral("isl_tinglan_0001");
    static inline const QString kBridge = QStringLiteral("isl_yunqiao_0002");

    IslandMapPage *shownMap()
    {
        for (IslandMapPage *page : window->findChildren<IslandMapPage *>()) {
            if (page->isVisible()) {
                return page;
            }
        }
        return nullptr;
    }

    // The map departure overlay over the shown island's scene, once the scene is there.
    IslandMapDepartureOverlay *departureOverlay()
    {
        IslandMapDepartureOverlay *overlay = nullptr;
        vantrel::test::waitUntil([&] {
            overlay = window->findChild<IslandMapDepartureOverlay *>(QStringLiteral("island-map-departure-overlay"));
            return overlay != nullptr;
        });
        return overlay;
    }

    // Signs the sample member in on their island: its scene once the departure overlay is over it
    // and the scene has settled (none when either is missing).
    QWidget *startOnHomeScene()
    {
        startAs(vantrel::test::LocalService::sampleToken);
        IslandMapDepartureOverlay *overlay = readyHome(kHome) ? departureOverlay() : nullptr;
        auto *scene = overlay ? qobject_cast<QWidget *>(overlay->parent()) : nullptr;
        settle(800);
        return scene;
    }

    std::shared_ptr<IslandTravelController> travel()
    {
        return container->read<std::shared_ptr<IslandTravelController>>(islandTravelControllerProvider);
    }

    // The shown map once its canvas paints and the island's miniature is on it.
    IslandMapPage *openedMap()
    {
        IslandMapPage *page = nullptr;
        const bool shown = vantrel::test::waitUntil([&] {
            return (page = shownMap()) && page->canvas() && page->isSurfaceActive() && page->canvas()->button(kBridge);
        }, 15000);
        return shown ? page : nullptr;
    }

    // Wheel notches down (or, with a positive angle, up) over the middle of `scene`.
    static void wheelDown(QWidget *scene, int notches, int angle = -120)
    {
        const QPointF centre(scene->width() / 2.0, scene->height() / 2.0);
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(centre, scene->mapToGlobal(centre), QPoint(), QPoint(0, angle), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(scene, &wheel);
        }
    }
};
