/*
 * Runs a tree of components through loading, insertion, mounting and the recursive update, paint
 * and resize passes. Adding starts the loads, waits for them, then links, sizes and mounts each
 * component in that order. Parents own their children, while the parent link is a plain back
 * pointer used to reach the game at the root.
 */
#include "features/island_scene_model/game/engine/scene_component.h"

#include "features/island_scene_model/game/engine/scene_game.h"

#include <algorithm>

SceneComponent::SceneComponent(int priority)
    : _priority(priority)
{
}

SceneComponent::~SceneComponent()
{
    *_alive = false;
}

QCoro::Task<void> SceneComponent::onLoad()
{
    co_return;
}

void SceneComponent::update(double) {}

void SceneComponent::render(QPainter &) {}

void SceneComponent::onGameResize(const QSizeF &) {}

SceneGame *SceneComponent::rootGame() const
{
    const SceneComponent *node = this;
    while (node->_parent) {
        node = node->_parent;
    }
    // Gives null when the topmost node is no game, as in a subtree that has not been added to one
    // yet.
    return const_cast<SceneGame *>(dynamic_cast<const SceneGame *>(node));
}

QCoro::Task<void> SceneComponent::runLoadOnce()
{
    if (_loadStarted) {
        co_return;
    }
    // Set before the await, so a second call during a pending load returns at once; _loaded is
    // what tells that the load has finished.
    _loadStarted = true;
    std::weak_ptr<bool> alive = _alive;
    co_await onLoad();
    // The weak pointer lives in the coroutine frame, so it can be checked even after this
    // component is destroyed. Members must not be touched before that check.
    if (!alive.expired()) {
        _loaded = true;
    }
}

QCoro::Task<void> SceneComponent::add(std::unique_ptr<SceneComponent> component)
{
    std::vector<std::unique_ptr<SceneComponent>> components;
    // An initializer list would have to copy the unique_ptr, so the one component is pushed
    // instead.
    components.push_back(std::move(component));
    auto adding = addAll(std::move(components));
    co_await std::move(adding);
}

QCoro::Task<void> SceneComponent::addAll(std::vector<std::unique_ptr<SceneComponent>> components)
{
    std::weak_ptr<bool> alive = _alive;
    // Every load starts at once; the components join the tree together once all have finished.
    std::vector<QCoro::Task<void>> loads;
    loads.reserve(components.size());
    for (auto &component : components) {
        loads.push_back(component->runLoadOnce());
    }
    for (auto &load : loads) {
        co_await std::move(load);
        if (alive.expired()) {
            co_return;
        }
    }
    for (auto &component : components) {
        insertChild(std::move(component));
    }
}

void SceneComponent::insertChild(std::unique_ptr<SceneComponent> child)
{
    SceneComponent *raw = child.get();
    raw->_parent = this;
    // upper_bound keeps equal priorities in insertion order: with 0, 5, 5, 9 present, a new 5 goes
    // just before the 9.
    const auto at = std::upper_bound(_children.begin(), _children.end(), raw->_priority,
                                     [](int priority, const auto &existing) { return priority < existing->_priority; });
    _children.insert(at, std::move(child));
    if (SceneGame *game = rootGame(); game && game->hasLayout()) {
        // The size arrives before mounting, so onMount can rely on an earlier onGameResize when
        // the game has a layout.
        raw->resizeTree(game->size());
    }
    // A game mounts new children even before it is mounted itself. Children of an unmounted plain
    // component wait for its mountTree.
    if (_mounted || dynamic_cast<SceneGame *>(this)) {
        raw->mountTree();
    }
}

void SceneComponent::mountTree()
{
    if (!_mounted) {
        _mounted = true;
        onMount();
    }
    // The walk goes on below a node that is already mounted, so descendants that are not yet
    // mounted still get their onMount.
    for (auto &child : _children) {
        child->mountTree();
    }
}

void SceneComponent::removeAllChildren()
{
    std::vector<std::unique_ptr<SceneComponent>> removed = std::move(_children);
    _children.clear();
    for (auto &child : removed) {
        // Descendants are removed before their parent. The parent link is cleared only after
        // onRemove, so that callback can still reach the game.
        child->removeAllChildren();
        if (child->_mounted) {
            child->_mounted = false;
            child->onRemove();
        }
        child->_parent = nullptr;
    }
}

void SceneComponent::renderChildren(QPainter &canvas)
{
    for (auto &child : _children) {
        child->renderTree(canvas);
    }
}

void SceneComponent::updateChildren(double dt)
{
    // A child's update may add components; iterate over a snapshot of raw pointers.
    std::vector<SceneComponent *> snapshot;
    snapshot.reserve(_children.size());
    for (auto &child : _children) {
        snapshot.push_back(child.get());
    }
    for (SceneComponent *child : snapshot) {
        child->updateTree(dt);
    }
}

void SceneComponent::renderTree(QPainter &canvas)
{
    render(canvas);
    renderChildren(canvas);
}

void SceneComponent::updateTree(double dt)
{
    update(dt);
    updateChildren(dt);
}

void SceneComponent::resizeTree(const QSizeF &size)
{
    onGameResize(size);
    for (auto &child : _children) {
        child->resizeTree(size);
    }
}
