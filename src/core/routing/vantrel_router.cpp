/*
 * Resolves a location through the redirect and the route table, builds the next page stack beside
 * the current one, and swaps it in once the entry guard and the exit hooks have agreed. Going,
 * pushing, popping and refreshing share one coroutine. A navigation counter lets a suspended run
 * notice after each wait that it was overtaken or that the router was disposed. Until the swap,
 * readers of the stack still see the old pages.
 */
#include "core/routing/vantrel_router.h"

#include "base/async/scheduler.h"

#include <QPointer>

#include <algorithm>

namespace {

QString pathOf(const QString &location)
{
    // Cuts at whichever mark comes first: "/a#b?c" gives "/a", and "?x=1" leaves nothing and
    // becomes "/".
    qsizetype end = location.size();
    for (const QChar stop : {QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = location.indexOf(stop);
        if (at >= 0 && at < end) {
            end = at;
        }
    }
    const QString path = location.left(end);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

bool sameLocations(const QList<RouteMatch> &a, const QList<RouteMatch> &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].location != b[i].location) {
            return false;
        }
    }
    return true;
}

} // namespace

RouteDefinition fixedRoute(QString pattern, std::function<QWidget *(const RoutePageContext &)> build,
                           VantrelRouteMotion motion, bool clearsPendingDestination)
{
    return RouteDefinition{.pattern = std::move(pattern),
                           .build = std::move(build),
                           .motion = [motion](const RouteMatch &) { return motion; },
                           .onExit = {},
                           .clearsPendingDestination = clearsPendingDestination};
}

// The members are initialised in declaration order, so the options and the detached frame exist
// before the frame is chosen between them.
VantrelRouter::VantrelRouter(async::Scheduler &scheduler, Options options, QObject *parent)
    : QObject(parent),
      _scheduler(scheduler),
      _options(std::move(options)),
      _frame(_options.frame ? _options.frame : &_detachedFrame)
{
    // When no hook suspends, this navigation settles and emits changed() inside the constructor,
    // before an owner can connect; the owner has to read the stack as well.
    navigate(Kind::go, _options.initialLocation, {});
}

VantrelRouter::~VantrelRouter()
{
    dispose();
}

void VantrelRouter::dispose()
{
    _disposed = true;
    // A navigation waiting on a hook holds an older number and drops itself when it resumes.
    ++_navigation;
}

const RouteDefinition *VantrelRouter::routeOf(const RouteMatch &match) const
{
    for (const RouteDefinition &route : _options.routes) {
        if (route.pattern == match.pattern) {
            return &route;
        }
    }
    return nullptr;
}

std::optional<RouteMatch> VantrelRouter::resolve(QString location, std::any extra) const
{
    // With a limit of 10 the redirect is asked at most eleven times, for hops 0 to 10. If the last
    // answer still leads elsewhere, the initial location is taken without asking about it.
    for (int hop = 0; _options.redirect; ++hop) {
        if (hop > _options.maxRedirects) {
            location = _options.initialLocation;
            break;
        }
        const std::optional<QString> target = _options.redirect(location);
        if (!target || *target == location) {
            break;
        }
        location = *target;
        extra.reset(); // an extra belongs to the location it was given with
    }
    const QString path = pathOf(location);
    // The first match wins, so a literal route must stand before a parameter route that would
    // accept the same path.
    for (const RouteDefinition &route : _options.routes) {
        QHash<QString, QString> params;
        if (matchRoutePattern(route.pattern, path, params)) {
            return RouteMatch{.pattern = route.pattern,
                              .location = location,
                              .path = path,
                              .params = std::move(params),
                              .extra = std::move(extra),
                              .pageKey = {}};
        }
    }
    return std::nullopt;
}

void VantrelRouter::go(const QString &location, std::any extra)
{
    navigate(Kind::go, location, std::move(extra));
}

void VantrelRouter::push(const QString &location, std::any extra)
{
    navigate(Kind::push, location, std::move(extra));
}

void VantrelRouter::pop()
{
    navigate(Kind::pop, {}, {});
}

void VantrelRouter::refresh()
{
    if (_refreshScheduled || _disposed) {
        return;
    }
    _refreshScheduled = true;
    QPointer<VantrelRouter> self(this);
    _scheduler.microtask([self] {
        if (!self) {
            return;
        }
        // Cleared before navigating, so that a refresh asked for during the navigation is
        // scheduled again instead of being swallowed.
        self->_refreshScheduled = false;
        if (!self->_stack.isEmpty()) {
            self->navigate(Kind::refresh, self->_stack.last().location, self->_stack.last().extra);
        }
    });
}

// Takes its arguments by value because they must outlive the caller's statement across the waits.
// The callers drop the task, so a cancelled navigation shows only in changed() not being emitted.
QCoro::Task<void> VantrelRouter::navigate(Kind kind, QString location, std::any extra)
{
    if (_disposed) {
        co_return;
    }
    QList<RouteMatch> next = _stack;
    if (kind == Kind::pop) {
        if (!canPop()) {
            co_return;
        }
        next.removeLast();
    } else {
        std::optional<RouteMatch> match = resolve(std::move(location), std::move(extra));
        // A location without a route changes nothing, and returning before the counter rises
        // leaves a navigation in flight alone.
        if (!match) {
            co_return;
        }
        if (kind == Kind::push) {
            next.append(std::move(*match));
        } else if (kind == Kind::refresh && !next.isEmpty()) {
            // A refresh re-runs the redirect on the top location. When it stays, nothing happens;
            // when it leads elsewhere, the redirect target replaces the whole stack, as `go` does.
            if (next.last().location == match->location) {
                co_return;
            }
            next = {std::move(*match)};
        } else {
            next = {std::move(*match)};
        }
    }
    // Only locations are compared, so going to the sole page again with another extra discards
    // that extra. A push is exempt: the same location may lie on the stack twice.
    if (kind != Kind::push && sameLocations(next, _stack)) {
        if (kind != Kind::refresh) {
            ++_navigation; // going where one already is still withdraws a navigation in flight
        }
        co_return;
    }
    // Numbered only once it changes something: a no-op refresh (the resend countdown signals one
    // every second) must not overtake a navigation waiting on its hooks.
    const quint64 navigation = ++_navigation;

    // Pages that stay keep their key (and their widget).
    for (qsizetype i = 0; i < next.size(); ++i) {
        // Pages are matched by position as well as location. On a stack of A and B, going to A
        // keeps A's page, while going to B puts it at position 0 and builds it anew.
        if (i < _stack.size() && _stack[i].location == next[i].location && next[i].pageKey.isEmpty()) {
            next[i].pageKey = _stack[i].pageKey;
        }
        // The sequence number tells equal locations apart: pushing "/a" onto a first page "/a"
        // gives the keys "1:/a" and "2:/a".
        if (next[i].pageKey.isEmpty()) {
            next[i].pageKey = QString::number(++_pageSequence) + QLatin1Char(':') + next[i].location;
        }
    }

    QPointer<VantrelRouter> self(this);
    const RouteMatch target = next.last();
    if (_options.onEnter) {
        auto entry = _options.onEnter(current(), target);
        const bool allowed = co_await std::move(entry);
        // The pointer is tested first because no member may be read once the router is destroyed.
        if (!self || _disposed || navigation != _navigation || !allowed) {
            co_return;
        }
    }
    // Works on a copy, since another navigation may replace the stack while a hook waits. Pages
    // are asked from the top down, and one refusal cancels the whole navigation.
    const QList<RouteMatch> before = _stack;
    for (qsizetype i = before.size() - 1; i >= 0; --i) {
        const RouteMatch &leaving = before[i];
        const bool stays = std::any_of(next.begin(), next.end(),
                                       [&leaving](const RouteMatch &m) { return m.pageKey == leaving.pageKey; });
        const RouteDefinition *route = routeOf(leaving);
        if (stays || !route || !route->onExit) {
            continue;
        }
        auto exit = route->onExit(leaving, target, *_frame);
        const bool allowed = co_await std::move(exit);
        if (!self || _disposed || navigation != _navigation || !allowed) {
            co_return;
        }
    }
    // No wait lies between the last check and the swap, so the number is still current. The signal
    // comes last, with the new stack in place for listeners that read it or navigate again.
    _stack = std::move(next);
    emit changed();
}
