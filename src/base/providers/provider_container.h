#pragma once

#include "base/async/subscription.h"
#include "base/providers/provider.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace async {
class Scheduler;
}

namespace providers {

namespace detail {
struct Element;
struct ContainerState;
enum class WatchKind { value, changes, selection };
using SelectionChanged = std::function<bool(ValueBox &)>;
} // namespace detail

// Keeps one provider alive while held, even when nothing watches it.
using KeepAliveLink = async::Subscription;
// A listener registered from outside any provider; it keeps the provider alive while held.
using ProviderSubscription = async::Subscription;

// The one application-wide home of shared objects. Providers are built on first use, rebuilt
// when something they watch is replaced, and disposed (auto-dispose providers) once nothing
// watches them. Rebuilds of dependents run as one batch in a microtask; reading a provider
// whose rebuild is pending rebuilds it at once.
class ProviderContainer {
public:
    explicit ProviderContainer(async::Scheduler &scheduler, std::vector<ProviderOverride> overrides = {});
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;
    // Disposes every provider, dependents before what they depend on.
    ~ProviderContainer();

    template <typename T>
    T &read(const ProviderHandle<T> &provider)
    {
        return detail::unbox<T>(valueOf(obtain(provider.core, provider.key)));
    }

    // Never creates: nullptr unless the provider is alive (and built without failure).
    template <typename T>
    T *readIfExists(const ProviderHandle<T> &provider)
    {
        detail::ValueBox *box = existingValue(provider.core, provider.key);
        return box ? &detail::unbox<T>(*box) : nullptr;
    }

    template <typename T>
    [[nodiscard]] bool exists(const ProviderHandle<T> &provider) const
    {
        return existing(provider.core, provider.key) != nullptr;
    }

    // Calls back after every rebuild or change notification of the provider.
    template <typename T>
    [[nodiscard]] ProviderSubscription listen(const ProviderHandle<T> &provider, std::function<void(T &)> onChange)
    {
        auto &element = obtain(provider.core, provider.key);
        return subscribe(element, [onChange = std::move(onChange)](detail::ValueBox &box) { onChange(detail::unbox<T>(box)); });
    }

    template <typename T>
    [[nodiscard]] KeepAliveLink keepAlive(const ProviderHandle<T> &provider)
    {
        return keepAliveOf(obtain(provider.core, provider.key));
    }

    template <typename T>
    void setState(const StateProvider<T> &provider, T value)
    {
        replaceValue(obtain(ProviderHandle<T>(provider).core, nullptr), std::make_unique<detail::TypedBox<T>>(std::move(value)));
    }

    // Throws away the built value: rebuilt now-ish when something watches it, else disposed.
    template <typename T>
    void invalidate(const ProviderHandle<T> &provider)
    {
        invalidateElement(provider.core, provider.key);
    }

    // Runs pending rebuilds now instead of in the next microtask.
    void flush();

    // True while the container itself goes, disposing every provider (not an auto-dispose).
    [[nodiscard]] bool isDisposing() const;

    [[nodiscard]] async::Scheduler &scheduler() const;

private:
    friend class Ref;

    detail::Element &obtain(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key);
    [[nodiscard]] detail::Element *existing(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key) const;
    detail::ValueBox *existingValue(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key);
    detail::ValueBox &valueOf(detail::Element &element);
    ProviderSubscription subscribe(detail::Element &element, std::function<void(detail::ValueBox &)> callback);
    KeepAliveLink keepAliveOf(detail::Element &element);
    void replaceValue(detail::Element &element, std::unique_ptr<detail::ValueBox> value);
    void invalidateElement(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key);

    std::shared_ptr<detail::ContainerState> _state;
};

// Handed to a provider's create function: how it reaches other providers and registers cleanup.
class Ref {
public:
    // Rebuilds this provider when the watched one is rebuilt or replaced.
    template <typename T>
    T &watch(const ProviderHandle<T> &provider)
    {
        return detail::unbox<T>(depend(provider.core, provider.key, detail::WatchKind::value, {}));
    }

    // As watch, and also when the watched object notifies a change.
    template <typename T>
    T &watchChanges(const ProviderHandle<T> &provider)
    {
        return detail::unbox<T>(depend(provider.core, provider.key, detail::WatchKind::changes, {}));
    }

    // Rebuilds this provider only when `selector`'s result changes (compared with ==).
    template <typename T, typename Selector>
    auto select(const ProviderHandle<T> &provider, Selector selector)
    {
        using Selected = std::decay_t<decltype(selector(std::declval<T &>()))>;
        auto last = std::make_shared<std::optional<Selected>>();
        detail::SelectionChanged changed = [selector, last](detail::ValueBox &box) {
            Selected next = selector(detail::unbox<T>(box));
            if (*last && **last == next) {
                return false;
            }
            *last = std::move(next);
            return true;
        };
        auto &box = depend(provider.core, provider.key, detail::WatchKind::selection, changed);
        *last = selector(detail::unbox<T>(box));
        return **last;
    }

    // Reads without depending on it.
    template <typename T>
    T &read(const ProviderHandle<T> &provider)
    {
        return _container.read(provider);
    }

    template <typename T>
    T *readIfExists(const ProviderHandle<T> &provider)
    {
        return _container.readIfExists(provider);
    }

    // Calls back on every change of the provider for as long as this provider's value lives.
    template <typename T>
    void listen(const ProviderHandle<T> &provider, std::function<void(T &)> onChange)
    {
        own(_container.listen(provider, std::move(onChange)));
    }

    template <typename T>
    void setState(const StateProvider<T> &provider, T value)
    {
        _container.setState(provider, std::move(value));
    }

    template <typename T>
    void invalidate(const ProviderHandle<T> &provider)
    {
        _container.invalidate(provider);
    }

    // Runs when this value is disposed or rebuilt, in reverse order of registration.
    void onDispose(std::function<void()> callback);
    // Holds a registration (a hook, a listener of something outside the container) for as long
    // as this value lives; it ends after the onDispose callbacks have run.
    void own(async::Subscription subscription);
    // Keeps this provider alive while the link is held.
    [[nodiscard]] KeepAliveLink keepAlive();
    // Runs each time a listener or another provider starts watching this one, for as long as
    // this value lives (keep-alives are no watchers).
    void onAddListener(std::function<void()> callback);
    // Runs each time the last listener or watching provider stops watching this one, for as long
    // as this value lives (keep-alives are no watchers).
    void onRemoveListener(std::function<void()> callback);
    // Whether anything listens to or watches this provider now; keep-alives do not count, so a
    // provider only kept alive is paused. Safe to call after the container is gone (false).
    [[nodiscard]] std::function<bool()> listenedTest() const;
    // Schedules a rebuild of this provider.
    void invalidateSelf();

    [[nodiscard]] ProviderContainer &container() { return _container; }
    [[nodiscard]] async::Scheduler &scheduler() const { return _container.scheduler(); }

private:
    friend class ProviderContainer;
    friend struct detail::ContainerState;
    Ref(ProviderContainer &container, detail::Element &self) : _container(container), _self(self) {}

    detail::ValueBox &depend(const detail::ProviderCore *core, const std::shared_ptr<const detail::FamilyKey> &key,
                             detail::WatchKind kind, detail::SelectionChanged changed);

    ProviderContainer &_container;
    detail::Element &_self;
};

} // namespace providers
