#pragma once

#include <QObject>
#include <QString>
#include <QHash>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace providers {

class Ref;
class ProviderContainer;

namespace detail {

struct ValueBox {
    virtual ~ValueBox() = default;
};

template <typename T>
struct TypedBox final : ValueBox {
    template <typename... Args>
    explicit TypedBox(Args &&...args) : value(std::forward<Args>(args)...)
    {
    }
    T value;
};

template <typename T>
T &unbox(ValueBox &box)
{
    return static_cast<TypedBox<T> &>(box).value;
}

// The key of one member of a provider family, compared by value.
struct FamilyKey {
    virtual ~FamilyKey() = default;
    [[nodiscard]] virtual bool equals(const FamilyKey &other) const = 0;
    [[nodiscard]] virtual size_t hash() const = 0;
};

template <typename Key>
struct TypedFamilyKey final : FamilyKey {
    explicit TypedFamilyKey(Key k) : key(std::move(k)) {}
    [[nodiscard]] bool equals(const FamilyKey &other) const override
    {
        const auto *typed = dynamic_cast<const TypedFamilyKey *>(&other);
        return typed && typed->key == key;
    }
    [[nodiscard]] size_t hash() const override
    {
        if constexpr (requires(const Key &k) { std::hash<Key>{}(k); }) {
            return std::hash<Key>{}(key);
        } else {
            return static_cast<size_t>(qHash(key));
        }
    }
    Key key;
};

using Build = std::function<std::unique_ptr<ValueBox>(Ref &, const FamilyKey *)>;
// Connects a change notification of the built value; returns the disconnect.
using Subscribe = std::function<std::function<void()>(ValueBox &, std::function<void()>)>;

struct ProviderCore {
    std::string name;
    bool autoDispose = false;
    std::chrono::milliseconds linger{0};
    Build build;
    Subscribe subscribe;
};

template <typename T, typename Object>
Subscribe subscribeToSignal(void (Object::*signal)())
{
    return [signal](ValueBox &box, std::function<void()> notify) -> std::function<void()> {
        auto &pointer = unbox<T>(box);
        if (!pointer) {
            return {};
        }
        Object *object = &*pointer;
        auto connection = QObject::connect(object, signal, object, std::move(notify));
        return [connection] { QObject::disconnect(connection); };
    };
}

} // namespace detail

struct ProviderOptions {
    std::string name;
    // Disposed once nothing watches, listens or keeps it alive (after `linger`, if set).
    bool autoDispose = false;
    std::chrono::milliseconds linger{0};
};

namespace detail {

inline std::shared_ptr<ProviderCore> makeCore(ProviderOptions options, Build build, Subscribe subscribe)
{
    auto core = std::make_shared<ProviderCore>();
    core->name = std::move(options.name);
    core->autoDispose = options.autoDispose;
    core->linger = options.linger;
    core->build = std::move(build);
    core->subscribe = std::move(subscribe);
    return core;
}

} // namespace detail

// What watch/read/listen take: a plain provider or one member of a family.
template <typename T>
struct ProviderHandle {
    const detail::ProviderCore *core = nullptr;
    std::shared_ptr<const detail::FamilyKey> key;
};

// Replaces how a provider (or every member of a family) is built, for tests.
struct ProviderOverride {
    const detail::ProviderCore *core = nullptr;
    detail::Build build;
};

// A shared object built on first use. Declared once, usually as
//   inline const Provider<std::shared_ptr<Foo>> fooProvider{[](Ref &ref) { ... }};
template <typename T>
class Provider {
public:
    using Create = std::function<T(Ref &)>;

    explicit Provider(Create create, ProviderOptions options = {}) : Provider(std::move(create), {}, std::move(options)) {}

    // A provider of a QObject (held by a smart pointer) whose `signal` tells that its state
    // changed: listeners, selections and watchChanges() react to it.
    template <typename Object>
    static Provider notifying(Create create, void (Object::*signal)(), ProviderOptions options = {})
    {
        return Provider(std::move(create), detail::subscribeToSignal<T, Object>(signal), std::move(options));
    }

    operator ProviderHandle<T>() const { return ProviderHandle<T>{_core.get(), nullptr}; } // NOLINT
    [[nodiscard]] ProviderHandle<T> handle() const { return *this; }

    [[nodiscard]] ProviderOverride overrideWith(Create create) const
    {
        return ProviderOverride{_core.get(), wrap(std::move(create))};
    }

protected:
    Provider(Create create, detail::Subscribe subscribe, ProviderOptions options)
        : _core(detail::makeCore(std::move(options), wrap(std::move(create)), std::move(subscribe)))
    {
    }

    static detail::Build wrap(Create create)
    {
        return [create = std::move(create)](Ref &ref, const detail::FamilyKey *) -> std::unique_ptr<detail::ValueBox> {
            return std::make_unique<detail::TypedBox<T>>(create(ref));
        };
    }

    std::shared_ptr<detail::ProviderCore> _core;
};

// A provider of a plain value that can be replaced (ProviderContainer::setState, Ref::setState);
// replacing it rebuilds what watches it.
template <typename T>
class StateProvider : public Provider<T> {
public:
    explicit StateProvider(typename Provider<T>::Create initial, ProviderOptions options = {})
        : Provider<T>(std::move(initial), std::move(options))
    {
    }
};

// Providers keyed by value: `family(key)` names one member; members live and die separately.
template <typename T, typename Key>
class ProviderFamily {
public:
    using Create = std::function<T(Ref &, const Key &)>;

    explicit ProviderFamily(Create create, ProviderOptions options = {})
        : ProviderFamily(std::move(create), {}, std::move(options))
    {
    }

    template <typename Object>
    static ProviderFamily notifying(Create create, void (Object::*signal)(), ProviderOptions options = {})
    {
        return ProviderFamily(std::move(create), detail::subscribeToSignal<T, Object>(signal), std::move(options));
    }

    [[nodiscard]] ProviderHandle<T> operator()(Key key) const
    {
        return ProviderHandle<T>{_core.get(), std::make_shared<detail::TypedFamilyKey<Key>>(std::move(key))};
    }

    [[nodiscard]] ProviderOverride overrideWith(Create create) const
    {
        return ProviderOverride{_core.get(), wrap(std::move(create))};
    }

private:
    ProviderFamily(Create create, detail::Subscribe subscribe, ProviderOptions options)
        : _core(detail::makeCore(std::move(options), wrap(std::move(create)), std::move(subscribe)))
    {
    }

    static detail::Build wrap(Create create)
    {
        return [create = std::move(create)](Ref &ref, const detail::FamilyKey *key) -> std::unique_ptr<detail::ValueBox> {
            const auto &typed = static_cast<const detail::TypedFamilyKey<Key> &>(*key);
            return std::make_unique<detail::TypedBox<T>>(create(ref, typed.key));
        };
    }

    std::shared_ptr<detail::ProviderCore> _core;
};

} // namespace providers
