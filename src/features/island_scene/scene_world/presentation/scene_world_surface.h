#pragma once

// SceneWorldSurface: the widget that hosts one scene-world renderer page for one owner generation
// of one island (its state is SceneWorldSurfaceState). It shows the placeholder colour while the
// native side is prepared or released and the page's web view in between; the web view never
// takes pointer input (input reaches the page only as session commands).
//
//   auto *surface = new SceneWorldSurface(config, {scheduler, webHost, loadAssets}, parent);

#include "features/island_scene/scene_world/host/scene_world_surface_state.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class SceneWorldViewHost;

class SceneWorldSurface final : public QWidget, public SceneWorldSurfaceView {
    Q_OBJECT

public:
    struct Dependencies {
        async::Scheduler *scheduler = nullptr;
        std::shared_ptr<SceneWorldViewHost> host;
        std::function<QCoro::Task<SceneWorldNativeAssets>()> loadAssets;
    };

    SceneWorldSurface(SceneWorldSurfaceConfig config, Dependencies dependencies, QWidget *parent = nullptr);
    ~SceneWorldSurface() override;

    void updateConfig(SceneWorldSurfaceConfig config);
    [[nodiscard]] const std::shared_ptr<SceneWorldSurfaceState> &state() const { return _state; }
    // The page's web view while it is shown.
    [[nodiscard]] QWidget *webView() const { return _view; }

    // SceneWorldSurfaceView.
    void rebuild() override;
    void afterNextFrame(std::function<void()> callback) override;
    void nativeViewCreated(const QString &keepAliveId) override;
    [[nodiscard]] bool isViewMounted() const override { return !_unmounted; }
    [[nodiscard]] double devicePixelRatio() const override { return devicePixelRatioF(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _runFrameCallbacks();
    void _removeView();

    Dependencies _deps;
    std::shared_ptr<SceneWorldSurfaceState> _state;
    QPointer<QWidget> _view;
    std::vector<std::function<void()>> _frameCallbacks;
    bool _unmounted = false;
};
