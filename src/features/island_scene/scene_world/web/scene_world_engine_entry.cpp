// The entry of the scene-world engine module (see scene_world_engine_module.h): the only symbol
// the module exports.

#include "features/island_scene/scene_world/web/qt_scene_world_web_host.h"
#include "features/island_scene/scene_world/web/scene_world_engine_module.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

class QtSceneWorldEngine final : public SceneWorldEngine {
public:
    QtSceneWorldEngine()
    {
        // What the web engine sets when it is loaded before the QApplication: its views draw
        // through OpenGL (or Vulkan), and custom schemes are registered before the first profile.
        const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
        if (api != QSGRendererInterface::OpenGLRhi && api != QSGRendererInterface::Vulkan) {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
        }
        registerSceneWorldSchemeOnce();
    }

    std::shared_ptr<SceneWorldViewHost> createHost(std::shared_ptr<SceneWorldNativeOwners> owners) const override
    {
        return std::make_shared<QtSceneWorldWebHost>(std::move(owners));
    }
};

} // namespace

extern "C" Q_DECL_EXPORT const SceneWorldEngine *vantrelSceneWorldEngine(int interfaceVersion)
{
    if (interfaceVersion != kSceneWorldEngineInterface) {
        return nullptr;
    }
    static const QtSceneWorldEngine engine;
    return &engine;
}
