#pragma once

// Our small 2D engine on QPainter: a tree of components, each with a priority (lower paints
// first), an asynchronous load that runs once, mount and removal callbacks, update(dt), render
// and resize. SceneGame (scene_game.h) is the root.
//
//   class Sea final : public SceneComponent {
//   public:
//       Sea() : SceneComponent(0) {}
//       void render(QPainter &canvas) override { canvas.fillRect(..., colour); }
//   };
//   co_await game.addAll(makeLayers()); // loads each once, then mounts them in priority order

#include <QSizeF>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QPainter;
class SceneGame;

class SceneComponent {
public:
    explicit SceneComponent(int priority = 0);
    virtual ~SceneComponent();
    SceneComponent(const SceneComponent &) = delete;
    SceneComponent &operator=(const SceneComponent &) = delete;

    [[nodiscard]] int priority() const { return _priority; }
    [[nodiscard]] SceneComponent *parent() const { return _parent; }
    [[nodiscard]] bool isMounted() const { return _mounted; }
    [[nodiscard]] bool isLoaded() const { return _loaded; }
    // Children in paint order: by priority, equal priorities in the order they were added.
    [[nodiscard]] const std::vector<std::unique_ptr<SceneComponent>> &children() const { return _children; }

    // Loads each component (once in its life), then mounts all of them under this one. The
    // components are dropped when this one is destroyed before their loads finish.
    QCoro::Task<void> addAll(std::vector<std::unique_ptr<SceneComponent>> components);
    QCoro::Task<void> add(std::unique_ptr<SceneComponent> component);
    // Unmounts and destroys every child (their onRemove runs first).
    void removeAllChildren();

    // Paints this component, then its children in order.
    virtual void renderTree(QPainter &canvas);
    // Updates this component, then its children.
    void updateTree(double dt);
    void resizeTree(const QSizeF &size);

protected:
    virtual QCoro::Task<void> onLoad();
    virtual void onMount() {}
    virtual void onRemove() {}
    virtual void update(double dt);
    virtual void render(QPainter &canvas);
    virtual void onGameResize(const QSizeF &size);
    // The game at the root, or none while detached from a game.
    [[nodiscard]] SceneGame *rootGame() const;
    void renderChildren(QPainter &canvas);
    void updateChildren(double dt);

private:
    friend class SceneGame;
    QCoro::Task<void> runLoadOnce();
    void insertChild(std::unique_ptr<SceneComponent> child);
    void mountTree();

    int _priority;
    SceneComponent *_parent = nullptr;
    std::vector<std::unique_ptr<SceneComponent>> _children;
    bool _loadStarted = false;
    bool _loaded = false;
    bool _mounted = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
