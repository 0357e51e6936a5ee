/*
 * Keeps a graph of lazily built values: the first read or watch builds an element, and a watch
 * made through Ref records an edge on both sides. A replaced or notifying value calls its
 * listeners at once and marks affected dependents dirty; a microtask flush, or an earlier read,
 * then rebuilds them. Auto-dispose elements that nothing watches are removed by a later check.
 * Deferred work holds ids and weak guards instead of element pointers, because elements may be
 * gone when it runs. Disposing the container tears elements down starting with the latest finished
 * build.
 */
#include "base/providers/provider_container.h"

#include "base/async/outcome.h"
#include "base/async/scheduler.h"
#include "base/log/safe_debug_log.h"
#include "shared/errors/state_error.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace providers {
namespace detail {

// One watch edge, stored in the watching element. Watching the same target twice stores two of
// these, matched by a count of 2 in the target's dependents.
struct Dependency {
    quint64 target;
    WatchKind kind;
    SelectionChanged selectionChanged;
};

// Runs one callback of the container's own bookkeeping (a disposer, a listener, a disconnect):
// its failure is logged and must not stop the work around it.
template <typename Callback>
void runIsolated(const char *tag, Callback &&callback)
{
    try {
        std::forward<Callback>(callback)();
    } catch (...) {
        safeDebugLogCurrentException(tag);
    }
}

struct Element {
    quint64 id = 0;
    // Identity only: the provider object may go before the container, so everything the element
    // reads of it is copied below.
    const ProviderCore *core = nullptr;
    std::shared_ptr<const FamilyKey> key;
    Build build;
    std::string name;
    bool autoDispose = false;
    std::chrono::milliseconds linger{0};
    Subscribe subscribe;

    std::unique_ptr<ValueBox> value;
    std::exception_ptr error;
    bool building = false;
    bool dirty = false;
    // Order in which builds finished: dependents always finish after what they watch.
    quint64 builtSequence = 0;

    std::vector<Dependency> dependencies;
    std::map<quint64, int> dependents; // element id -> number of watch edges
    std::map<quint64, std::function<void(ValueBox &)>> listeners;
    // Counts towards isWatched() but not isListened(): a keep-alive prevents disposal without
    // making the element look listened to, so it triggers neither listener hook.
    int keepAlives = 0;

    std::vector<std::function<void()>> disposers;
    std::vector<ProviderSubscription> ownedSubscriptions;
    // Told whenever a listener or a dependent starts watching; cleared with the value.
    std::vector<std::function<void()>> onAddListener;
    // Told whenever the last listener or dependent stops watching; cleared with the value.
    std::vector<std::function<void()>> onRemoveListener;
    std::function<void()> unsubscribeNotifier;
    async::ScopedTimer disposeTimer;
    bool disposeCheckQueued = false;

    [[nodiscard]] bool isWatched() const { return !dependents.empty() || !listeners.empty() || keepAlives > 0; }
    [[nodiscard]] bool isListened() const { return !dependents.empty() || !listeners.empty(); }
};

// Borrows the family key instead of owning it. For entries in the index it points into
// Element::key, so an entry must be erased before its element is destroyed.
struct ElementKey {
    const ProviderCore *core;
    const FamilyKey *key;
    bool operator==(const ElementKey &other) const
    {
        if (core != other.core) {
            return false;
        }
        if (!key || !other.key) {
            return key == other.key;
        }
        return key->equals(*other.key);
    }
};

struct ElementKeyHash {
    size_t operator()(const ElementKey &k) const
    {
        const size_t base = std::hash<const void *>{}(k.core);
        return k.key ? base ^ (k.key->hash() * 0x9E3779B97F4A7C15ULL) : base;
    }
};

struct ContainerState {
    ContainerState(ProviderContainer &owner, async::Scheduler &s) : container(owner), scheduler(s) {}

    ProviderContainer &container;
    async::Scheduler &scheduler;
    std::unordered_map<const ProviderCore *, Build> overrides;
    // Elements are owned here; the key map points into them.
    std::unordered_map<quint64, std::unique_ptr<Element>> elements;
    std::unordered_map<ElementKey, quint64, ElementKeyHash> index;
    quint64 nextId = 1;
    quint64 nextSequence = 1;
    quint64 nextListener = 1;
    std::vector<quint64> dirtyQueue;
    bool flushQueued = false;
    bool disposing = false;
    // Deferred callbacks hold a weak_ptr to this and lock it before touching the state, which
    // tells them whether the container still exists.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Element *find(quint64 id) const
    {
        auto it = elements.find(id);
        return it == elements.end() ? nullptr : it->second.get();
    }

    Element *lookup(const ProviderCore *core, const FamilyKey *key) const
    {
        auto it = index.find(ElementKey{core, key});
        return it == index.end() ? nullptr : find(it->second);
    }

    // Returns the element for a provider, building it on first use and rebuilding it on the spot
    // when dirty, so a caller need not wait for the flush. The overrides are consulted only when
    // an element is created.
    Element &obtain(const ProviderCore *core, const std::shared_ptr<const FamilyKey> &key)
    {
        if (disposing) {
            throw StateError("Provider container is being disposed.");
        }
        if (Element *existing = lookup(core, key.get())) {
            // An element found while still building is being asked for by its own build, directly
            // or through others: A watches B, B watches A. The error thrown here becomes B's build
            // error, and A meets it when it reads B.
            if (existing->building) {
                throw StateError("Provider dependency cycle at " + existing->name + ".");
            }
            if (existing->dirty) {
                rebuild(*existing);
            }
            return *existing;
        }
        auto element = std::make_unique<Element>();
        element->id = nextId++;
        element->core = core;
        element->key = key;
        auto overridden = overrides.find(core);
        element->build = overridden != overrides.end() ? overridden->second : core->build;
        element->name = core->name;
        element->autoDispose = core->autoDispose;
        element->linger = core->linger;
        element->subscribe = core->subscribe;
        Element &ref = *element;
        elements.emplace(ref.id, std::move(element));
        // Indexed before the build starts, since the cycle check above can only catch an element
        // that lookup() finds.
        index.emplace(ElementKey{core, ref.key.get()}, ref.id);
        build(ref);
        // Read once and never watched: an auto-dispose provider goes away again.
        queueDisposeCheck(ref);
        return ref;
    }

    // A failing build does not throw from here: its exception is stored in the element and
    // rethrown by valueOf(). The dirty flag is cleared before the builder runs, so a mark made
    // during the build survives it.
    void build(Element &element)
    {
        element.building = true;
        element.dirty = false;
        element.error = nullptr;
        Ref ref(container, element);
        auto built = async::attemptNow([&] { return element.build(ref, element.key.get()); });
        if (built.failed()) {
            element.error = built.error();
            element.value.reset();
        } else {
            element.value = std::move(built).value();
        }
        element.building = false;
        // Numbered after the build, so when A first watches B during its own build, B gets 1 and A
        // gets 2. disposeAll() takes the highest first and so removes A before the B it uses.
        element.builtSequence = nextSequence++;
        if (element.value && element.subscribe) {
            const quint64 id = element.id;
            std::weak_ptr<bool> guard = alive;
            element.unsubscribeNotifier = element.subscribe(*element.value, [this, id, guard] {
                if (guard.lock()) {
                    if (Element *e = find(id)) {
                        changed(*e, false);
                    }
                }
            });
        }
    }

    // Releases everything the current value holds; the element itself stays. A failing step is
    // logged and the rest still runs, so nothing is left half torn down.
    void teardown(Element &element)
    {
        // The notifier goes first, so that disposers changing the value no longer report to
        // listeners. Disposers then run in reverse order of registration, with the value still
        // alive; owned subscriptions and dependencies follow, and the value goes last.
        if (element.unsubscribeNotifier) {
            auto unsubscribe = std::move(element.unsubscribeNotifier);
            element.unsubscribeNotifier = {};
            runIsolated("provider-change-disconnect", unsubscribe);
        }
        element.onAddListener.clear();
        element.onRemoveListener.clear();
        // Moved into a local list, because a disposer may register another one and would otherwise
        // change the list being walked.
        auto disposers = std::move(element.disposers);
        element.disposers.clear();
        for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
            runIsolated("provider-dispose", *it);
        }
        auto owned = std::move(element.ownedSubscriptions);
        element.ownedSubscriptions.clear();
        for (auto &subscription : owned) {
            runIsolated("provider-owned-subscription", [&subscription] { subscription.cancel(); });
        }
        owned.clear();
        auto dependencies = std::move(element.dependencies);
        element.dependencies.clear();
        for (const Dependency &dependency : dependencies) {
            if (Element *target = find(dependency.target)) {
                auto it = target->dependents.find(element.id);
                // One count is dropped per edge. With two edges to the same target the count goes
                // from 2 to 1 to 0, and only the last step removes the dependent and may report
                // that nobody listens any more.
                if (it != target->dependents.end() && --it->second == 0) {
                    target->dependents.erase(it);
                    if (!target->isListened() && !disposing) {
                        tellLastListenerRemoved(*target);
                    }
                }
                queueDisposeCheck(*target);
            }
        }
        element.value.reset();
        element.error = nullptr;
    }

    // Keeps the element with its id, listeners, dependents and keep-alives, and replaces only what
    // the build made. Teardown may queue a dispose check for an auto-dispose dependency, but a
    // build that watches it again does so before that check runs, so the dependency survives.
    void rebuild(Element &element)
    {
        teardown(element);
        build(element);
        changed(element, true);
    }

    void dispose(Element &element)
    {
        const quint64 id = element.id;
        teardown(element);
        // Looked up again because callbacks run by the teardown may already have removed the
        // element. The index entry goes first, since hashing and comparing it read the key that
        // the element owns.
        if (Element *still = find(id)) {
            index.erase(ElementKey{still->core, still->key.get()});
            elements.erase(id);
        }
    }

    // Tells listeners and dependents. `replaced` is a new value; otherwise the value notified.
    void changed(Element &element, bool replaced)
    {
        // Works from a snapshot of listener ids and looks up the element and the listener before
        // each call, since a callback may remove either. Listeners added meanwhile are not called
        // this time. After a failed rebuild there is no value, so listeners are skipped while
        // dependents are still marked and meet the error when they rebuild.
        const quint64 id = element.id;
        std::vector<quint64> listenerIds;
        for (const auto &[listenerId, callback] : element.listeners) {
            listenerIds.push_back(listenerId);
        }
        for (quint64 listenerId : listenerIds) {
            Element *e = find(id);
            if (!e || !e->value) {
                break;
            }
            auto it = e->listeners.find(listenerId);
            if (it != e->listeners.end()) {
                auto callback = it->second; // may remove itself while running
                runIsolated("provider-listener", [&] { callback(*e->value); });
            }
        }
        Element *e = find(id);
        if (!e) {
            return;
        }
        for (const auto &[dependentId, count] : e->dependents) {
            Element *dependent = find(dependentId);
            if (!dependent || dependent->dirty) {
                continue;
            }
            bool affected = false;
            for (Dependency &dependency : dependent->dependencies) {
                if (dependency.target != id) {
                    continue;
                }
                // A replaced value affects every edge. When the value only notified, a changes
                // edge always reacts, a selection edge reacts if its selection differs, and other
                // kinds stay as they are.
                if (replaced || dependency.kind == WatchKind::changes) {
                    affected = true;
                } else if (dependency.kind == WatchKind::selection && e->value) {
                    // The call stands left of the ||, so it is made even when an earlier edge has
                    // already set affected.
                    affected = dependency.selectionChanged(*e->value) || affected;
                }
            }
            if (affected) {
                markDirty(*dependent);
            }
        }
    }

    // Callers check the dirty flag first, so an element is not queued again while it waits. The
    // first mark schedules one microtask, and further marks before it runs join the same flush.
    void markDirty(Element &element)
    {
        element.dirty = true;
        dirtyQueue.push_back(element.id);
        if (!flushQueued) {
            flushQueued = true;
            std::weak_ptr<bool> guard = alive;
            scheduler.microtask([this, guard] {
                if (guard.lock()) {
                    flush();
                }
            });
        }
    }

    void flush()
    {
        flushQueued = false;
        // Rebuilding may mark more elements, which are appended and handled in this same loop. An
        // entry can be stale: an element rebuilt early by a read is clean when its turn comes and
        // is skipped.
        while (!dirtyQueue.empty()) {
            const quint64 id = dirtyQueue.front();
            dirtyQueue.erase(dirtyQueue.begin());
            Element *element = find(id);
            if (!element || !element->dirty) {
                continue;
            }
            // An auto-dispose element that nobody watches is removed instead of rebuilt, and the
            // next read builds it afresh.
            if (element->isWatched() || !element->autoDispose) {
                rebuild(*element);
            } else {
                dispose(*element);
            }
        }
    }

    // Never disposes directly, so an element that is dropped and watched again within the same
    // step survives. The check repeats the isWatched() test when it runs.
    void queueDisposeCheck(Element &element)
    {
        if (!element.autoDispose || element.isWatched() || disposing) {
            return;
        }
        const quint64 id = element.id;
        std::weak_ptr<bool> guard = alive;
        auto check = [this, id, guard] {
            if (!guard.lock()) {
                return;
            }
            if (Element *e = find(id)) {
                e->disposeCheckQueued = false;
                if (!e->isWatched() && !e->building) {
                    dispose(*e);
                }
            }
        };
        // With a linger of 5000 ms, a new watch after 3000 ms cancels the timer, and ending that
        // watch starts a full 5000 ms again. Without a linger, the flag keeps repeated calls down
        // to one queued microtask.
        if (element.linger.count() > 0) {
            element.disposeTimer = scheduler.after(element.linger, check);
        } else if (!element.disposeCheckQueued) {
            element.disposeCheckQueued = true;
            scheduler.microtask(check);
        }
    }

    void watched(Element &element)
    {
        // Only the linger timer needs cancelling; a check already queued as a microtask finds the
        // element watched and leaves it alone.
        element.disposeTimer.cancel();
    }

    // A copy first: a callback may add or end watches of its own.
    static void tellListenerAdded(const Element &element)
    {
        const auto callbacks = element.onAddListener;
        for (const auto &callback : callbacks) {
            callback();
        }
    }

    static void tellLastListenerRemoved(const Element &element)
    {
        const auto callbacks = element.onRemoveListener;
        for (const auto &callback : callbacks) {
            callback();
        }
    }

    void disposeAll()
    {
        // Set before anything is torn down: from here on obtain() throws, no dispose checks are
        // queued and last-listener hooks stay silent, so disposers cannot bring new elements to
        // life.
        disposing = true;
        while (!elements.empty()) {
            // Searched again on every pass, because disposing one element may change the map.
            auto latest = std::max_element(elements.begin(), elements.end(), [](const auto &a, const auto &b) {
                return a.second->builtSequence < b.second->builtSequence;
            });
            Element &element = *latest->second;
            element.listeners.clear();
            dispose(element);
        }
    }
};

} // namespace detail

using detail::ContainerState;
using detail::Element;

ProviderContainer::ProviderContainer(async::Scheduler &scheduler, std::vector<ProviderOverride> overrides)
    : _state(std::make_shared<ContainerState>(*this, scheduler))
{
    for (auto &override : overrides) {
        // If the same provider is overridden twice, the later entry wins.
        _state->overrides[override.core] = std::move(override.build);
    }
}

ProviderContainer::~ProviderContainer()
{
    _state->disposeAll();
    *_state->alive = false;
}

void ProviderContainer::flush()
{
    // Lets a caller apply pending rebuilds at once; a microtask already queued for them then finds
    // nothing left to do.
    _state->flush();
}

bool ProviderContainer::isDisposing() const
{
    return _state->disposing;
}

async::Scheduler &ProviderContainer::scheduler() const
{
    return _state->scheduler;
}

Element &ProviderContainer::obtain(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key)
{
    return _state->obtain(core, key);
}

Element *ProviderContainer::existing(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key) const
{
    return _state->lookup(core, key.get());
}

detail::ValueBox *ProviderContainer::existingValue(const detail::ProviderCore *core,
                                                   const std::shared_ptr<const detail::FamilyKey> &key)
{
    Element *element = _state->lookup(core, key.get());
    // Unlike obtain(), this creates nothing and reports no cycle: a missing or building element
    // gives null, as does one whose build failed. A dirty element is still rebuilt first.
    if (!element || element->building) {
        return nullptr;
    }
    if (element->dirty) {
        _state->rebuild(*element);
    }
    return element->value.get();
}

detail::ValueBox &ProviderContainer::valueOf(Element &element)
{
    // A stored build failure is rethrown on each read until a rebuild or a replaced value clears
    // it; reading does not retry the build.
    if (element.error) {
        std::rethrow_exception(element.error);
    }
    if (!element.value) {
        throw StateError("Provider " + element.name + " has no value.");
    }
    return *element.value;
}

ProviderSubscription ProviderContainer::subscribe(Element &element, std::function<void(detail::ValueBox &)> callback)
{
    const quint64 listener = _state->nextListener++;
    element.listeners.emplace(listener, std::move(callback));
    _state->watched(element);
    ContainerState::tellListenerAdded(element);
    // Holds the state weakly and the element by id, so ending the subscription after either is
    // gone does nothing. The last-listener hook runs only if this call really removed the listener
    // and no dependent or other listener remains.
    return ProviderSubscription([weak = std::weak_ptr<ContainerState>(_state), id = element.id, listener] {
        if (auto state = weak.lock()) {
            if (Element *alive = state->find(id)) {
                if (alive->listeners.erase(listener) > 0 && !alive->isListened() && !state->disposing) {
                    ContainerState::tellLastListenerRemoved(*alive);
                }
                state->queueDisposeCheck(*alive);
            }
        }
    });
}

KeepAliveLink ProviderContainer::keepAliveOf(Element &element)
{
    ++element.keepAlives;
    _state->watched(element);
    return KeepAliveLink([weak = std::weak_ptr<ContainerState>(_state), id = element.id] {
        if (auto state = weak.lock()) {
            if (Element *alive = state->find(id)) {
                --alive->keepAlives;
                state->queueDisposeCheck(*alive);
            }
        }
    });
}

void ProviderContainer::replaceValue(Element &element, std::unique_ptr<detail::ValueBox> value)
{
    // Swaps the value without a teardown: dependencies, disposers and owned subscriptions stay
    // until the next rebuild or disposal. A later rebuild runs the builder again, so the value set
    // here is lost then.
    element.value = std::move(value);
    element.error = nullptr;
    _state->changed(element, true);
}

void ProviderContainer::invalidateElement(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key)
{
    Element *element = _state->lookup(core, key.get());
    if (!element || element->building) {
        return;
    }
    // An element in use, or one that is never auto-disposed, is rebuilt by the next flush or read.
    // An unwatched auto-dispose element is dropped at once. One that is still building is left
    // untouched by the check above.
    if (element->isWatched() || !element->autoDispose) {
        if (!element->dirty) {
            _state->markDirty(*element);
        }
    } else {
        _state->dispose(*element);
    }
}

// --- Ref -------------------------------------------------------------------------------------

detail::ValueBox &Ref::depend(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key,
                              detail::WatchKind kind, detail::SelectionChanged changed)
{
    ContainerState &state = *_container._state;
    Element &target = state.obtain(core, key);
    // Recorded before valueOf() can throw, so a dependent whose build failed on this target is
    // still marked dirty when the target is rebuilt.
    _self.dependencies.push_back(detail::Dependency{target.id, kind, std::move(changed)});
    // Only the first edge from this element counts as a new listener; watching the same target
    // again raises the count without calling the hook.
    const bool newDependent = ++target.dependents[_self.id] == 1;
    state.watched(target);
    if (newDependent) {
        ContainerState::tellListenerAdded(target);
    }
    return _container.valueOf(target);
}

void Ref::own(async::Subscription subscription)
{
    _self.ownedSubscriptions.push_back(std::move(subscription));
}

void Ref::onRemoveListener(std::function<void()> callback)
{
    _self.onRemoveListener.push_back(std::move(callback));
}

void Ref::onAddListener(std::function<void()> callback)
{
    _self.onAddListener.push_back(std::move(callback));
}

std::function<bool()> Ref::listenedTest() const
{
    // The returned test may outlive both element and container and then answers false. Keep-alives
    // are not counted.
    return [weak = std::weak_ptr<ContainerState>(_container._state), id = _self.id] {
        const auto state = weak.lock();
        const Element *element = state ? state->find(id) : nullptr;
        return element && (!element->listeners.empty() || !element->dependents.empty());
    };
}

void Ref::onDispose(std::function<void()> callback)
{
    _self.disposers.push_back(std::move(callback));
}

KeepAliveLink Ref::keepAlive()
{
    return _container.keepAliveOf(_self);
}

void Ref::invalidateSelf()
{
    // The mark is made whether or not anything watches the element; flush() then decides between
    // rebuilding and disposing. The guard is tested before the captured state reference is used,
    // since the microtask may run after the container is gone.
    ContainerState &state = *_container._state;
    const quint64 id = _self.id;
    std::weak_ptr<bool> guard = state.alive;
    // Never rebuild while the current build is still running.
    state.scheduler.microtask([&state, id, guard] {
        if (!guard.lock()) {
            return;
        }
        if (Element *element = state.find(id); element && !element->dirty) {
            state.markDirty(*element);
        }
    });
}

} // namespace providers
