#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;
struct RouteMatch;

// What the application frame around the routed pages offers a page of an island while it is
// built and before it goes: the reports to the startup cover, the authoring workspace that follows
// the island shown, and the departure gate. The router's owner implements it; a router without
// one gives its pages a frame that reports nowhere and lets every page go.
class RouteFrame {
public:
    // The island page calls firstFrame once its initial scene has painted, and unavailable after
    // a frame that shows neither loading nor a scene. Either may be empty (no cover waits).
    struct IslandEntryReports {
        std::function<void()> firstFrame;
        std::function<void()> unavailable;
    };

    virtual ~RouteFrame() = default;

    // Bound now, to the journey the cover above `viewport` (the router view) waits for.
    [[nodiscard]] virtual IslandEntryReports bindIslandEntry(const QWidget *viewport, const QString &islandId) = 0;
    // The island at `islandId` is being shown.
    virtual void enterIsland(const QString &islandId) = 0;
    // Asked before the island page of `leaving` is removed; false keeps it.
    [[nodiscard]] virtual QCoro::Task<bool> leaveIsland(const RouteMatch &leaving) = 0;
    // The island page may no longer host unfinished authoring (forbidden, or a role that may not
    // author): the departure guard lets go of it, and with `clearWorkspace` of its workspace.
    virtual void invalidateAuthoring(bool clearWorkspace) { (void)clearWorkspace; }
};

// The frame of a router that has no owner's frame.
class DetachedRouteFrame final : public RouteFrame {
public:
    [[nodiscard]] IslandEntryReports bindIslandEntry(const QWidget *, const QString &) override { return {}; }
    void enterIsland(const QString &) override {}
    [[nodiscard]] QCoro::Task<bool> leaveIsland(const RouteMatch &) override { co_return true; }
};
