#pragma once

#include "core/routing/route_frame.h"
#include "core/routing/route_match.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <any>
#include <functional>
#include <optional>

namespace async {
class Scheduler;
}
class QWidget;
class VantrelRouter;

enum class VantrelRouteMotion { forward, fade, none };

// What a page builder is given.
struct RoutePageContext {
    const RouteMatch &match;
    VantrelRouter &router;
    RouteFrame &frame;
    // The router view the page is shown in (null outside one).
    const QWidget *viewport = nullptr;
};

// One route of the table. Each feature contributes the routes of its pages (a routes function in
// its presentation library, read through its routes provider); the app concatenates them.
struct RouteDefinition {
    QString pattern;
    // Builds the page of a match; the router view owns the widget.
    std::function<QWidget *(const RoutePageContext &)> build;
    // The transition of the page; it may depend on the match (an island entered by a travel
    // appears at once under the travel veil).
    std::function<VantrelRouteMotion(const RouteMatch &)> motion;
    // Asked before the page is removed; false keeps it (and cancels the navigation).
    std::function<QCoro::Task<bool>(const RouteMatch &leaving, const RouteMatch &next, RouteFrame &frame)> onExit;
    // A destination remembered before sign-in is forgotten once this page has been shown at it.
    bool clearsPendingDestination = false;
};

// A route whose transition does not depend on the match.
[[nodiscard]] RouteDefinition fixedRoute(QString pattern, std::function<QWidget *(const RoutePageContext &)> build,
                                         VantrelRouteMotion motion, bool clearsPendingDestination = false);

// A declarative router of our own: a flat route table matched in order, one redirect evaluated
// on every navigation and on every refresh signal, an entry guard and exit hooks that may await,
// route extras and a page stack. Navigations are numbered: one overtaken while its hooks wait is
// dropped. UI thread only.
class VantrelRouter final : public QObject {
    Q_OBJECT
public:
    struct Options {
        QList<RouteDefinition> routes;
        // Where to go instead of a location (path and query); none or the same location: stay.
        std::function<std::optional<QString>(const QString &location)> redirect;
        // Before every navigation (the current match is null at the first); false cancels it.
        std::function<QCoro::Task<bool>(const RouteMatch *current, const RouteMatch &next)> onEnter;
        QString initialLocation = QStringLiteral("/");
        // A longer redirect chain ends at the initial location.
        int maxRedirects = 10;
        // Given to page builders and exit hooks; must outlive the router (none: a detached frame).
        RouteFrame *frame = nullptr;
    };

    VantrelRouter(async::Scheduler &scheduler, Options options, QObject *parent = nullptr);
    ~VantrelRouter() override;

    // Replaces the page stack with the location.
    void go(const QString &location, std::any extra = {});
    // Puts the location on top of the stack.
    void push(const QString &location, std::any extra = {});
    [[nodiscard]] bool canPop() const { return _stack.size() > 1; }
    void pop();

    // Re-runs the redirect on the current location, once per turn however often it is called.
    void refresh();
    // Calls refresh() whenever the sender emits the signal, for as long as both live.
    template <typename Sender>
    void addRefreshSignal(const Sender *sender, void (Sender::*signal)())
    {
        connect(sender, signal, this, &VantrelRouter::refresh);
    }

    [[nodiscard]] const QList<RouteMatch> &stack() const { return _stack; }
    // The top of the stack; null before the first navigation has settled.
    [[nodiscard]] const RouteMatch *current() const { return _stack.isEmpty() ? nullptr : &_stack.last(); }
    [[nodiscard]] QString location() const { return _stack.isEmpty() ? QString() : _stack.last().location; }
    [[nodiscard]] QString matchedLocation() const { return _stack.isEmpty() ? QString() : _stack.last().path; }
    [[nodiscard]] const RouteDefinition *routeOf(const RouteMatch &match) const;
    [[nodiscard]] RouteFrame &frame() const { return *_frame; }

    // Stops the router: no further navigation, refresh or hook result is applied.
    void dispose();

signals:
    void changed();

private:
    enum class Kind { go, push, pop, refresh };
    [[nodiscard]] std::optional<RouteMatch> resolve(QString location, std::any extra) const;
    QCoro::Task<void> navigate(Kind kind, QString location, std::any extra);

    async::Scheduler &_scheduler;
    Options _options;
    DetachedRouteFrame _detachedFrame;
    RouteFrame *_frame;
    QList<RouteMatch> _stack;
    quint64 _navigation = 0;
    quint64 _pageSequence = 0;
    bool _refreshScheduled = false;
    bool _disposed = false;
};
