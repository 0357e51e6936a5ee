/*
 * Gives scene-world surfaces a host, backed by the web engine module when it loads and by a
 * fallback when it does not. prepareSceneWorldEngineStart edits the process environment and an
 * application attribute, so it has to run before the QApplication exists. Later,
 * createSceneWorldViewHost asks loadSceneWorldEngine, which resolves the module's entry on its
 * first call and keeps the answer for the process. Without an engine, HostWithoutEngine takes its
 * place: callers get a host either way and meet the absence as an error from its creation steps,
 * while its cleanup steps succeed quietly.
 */
#include "features/island_scene/scene_world/web/scene_world_engine_module.h"
#include "features/island_scene/scene_world/web/scene_world_engine_process.h"

#include "base/log/safe_debug_log.h"
#include "features/island_scene/scene_world/web/scene_world_view_host.h"
#include "platform/modules/client_module.h"
#include "shared/errors/state_error.h"
#include "shared/json/json.h"

#include <QCoreApplication>
#include <QDir>

namespace {

constexpr const char *kModuleName = "vantrel_scene_world_engine";

const SceneWorldEngine *loadModule()
{
    const auto entry = reinterpret_cast<SceneWorldEngineEntry>(resolveClientModuleEntry(kModuleName, kSceneWorldEngineEntry));
    const SceneWorldEngine *engine = entry ? entry(kSceneWorldEngineInterface) : nullptr;
    // A null entry means nothing was resolved, and this function logs nothing for it; an entry
    // that was found but answers null has refused the interface version.
    if (entry && !engine) {
        safeDebugLog("scene-world-engine:interface");
    }
    return engine;
}

// Answers the runtime check with no runtime; nothing past it is reached.
class HostWithoutEngine final : public SceneWorldViewHost {
public:
    QString runtimeVersion() override { return {}; }
    QString temporaryRoot() override { return QDir::tempPath(); }
    QString createProfileDirectory() override { throw missing(); }
    // Coroutines, so that their failures arrive where they are awaited.
    QCoro::Task<void> createEnvironment(QString, QString) override
    {
        // The co_return after the throw is not reached, but it makes the body a coroutine: the
        // exception is stored in the task and rethrown at the co_await. In a plain function it
        // would escape from the call itself.
        throw missing();
        co_return;
    }
    QString reserveNativeSceneOwner(const QString &) override { throw missing(); }
    QCoro::Task<NativeSceneCreationOutcome> createView(QString, SceneWorldWebViewEvents) override
    {
        co_return NativeSceneCreationOutcome{};
    }
    QString viewOwnerToken(const QString &) const override { return {}; }
    void retainSceneRepliesUntilRelease(const QString &, const QString &) override { throw missing(); }
    void finalizeSceneReplies(const QString &) override {}
    QCoro::Task<std::optional<NativeSceneProcessFailure>> processFailureSnapshot(QString, QString) override
    {
        throw StateError("SCENE_NATIVE_PROCESS_STATE_UNAVAILABLE");
        co_return std::nullopt;
    }
    void load(const QString &, const QString &) override {}
    QCoro::Task<void> evaluate(QString, QString) override
    {
        throw missing();
        co_return;
    }
    // Nothing was made, so nothing is held.
    QCoro::Task<Json> releaseSceneHost(Json request) override
    {
        // The reply is the request itself with two flags set, so the other fields the caller sent
        // come back with it.
        request["controllerClosed"] = true;
        request["textureReleased"] = true;
        co_return request;
    }
    QCoro::Task<void> disposeKeepAlive(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<void> disposeEnvironment(QString) override { co_return; }
    void setResourcePolicy(std::shared_ptr<SceneWorldNativeResourcePolicy>) override {}
    bool hasPage(const QString &) const override { return false; }
    QWidget *createPageView(const QString &, QWidget *, std::function<bool()>) override { return nullptr; }
    void releasePageView(const QString &, QWidget *) override {}
    void closeAll() override {}
    void startEngine() override {}
    void warmUp(const QString &) override {}
    QCoro::Task<void> shutdown() override { co_return; }

private:
    static StateError missing() { return StateError("SCENE_NATIVE_RUNTIME_MISSING"); }
};

} // namespace

void prepareSceneWorldEngineStart()
{
    // A value already set is kept. This step comes before the flags are built because the check
    // below reads the same variable: a root user on POSIX then counts as unsandboxed.
    if (sceneWorldEngineRunsPrivileged() && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    // The GPU blocklist stays in force: a display whose GL the engine refuses (the software GL of
    // a test display) sets it aside in QTWEBENGINE_CHROMIUM_FLAGS itself.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray before = flags;
    const bool unsandboxed = !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") || flags.contains("--no-sandbox");
    // An empty switch list splits into one empty item, which is skipped, and a switch already in
    // the flags is not added again. For root on POSIX with no flags set, the loop yields "
    // --no-zygote" and the trim below drops the leading space.
    for (const QByteArray &switchName : sceneWorldEngineProcessSwitches(unsandboxed).split(' ')) {
        if (!switchName.isEmpty() && !flags.contains(switchName)) {
            flags += ' ' + switchName;
        }
    }
    if (flags != before) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    }
    // The engine's own start would set it; loaded after the QApplication, it cannot.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// The static is initialised once, even with concurrent first callers. A null result is kept too,
// so a failed load is not retried within the process.
const SceneWorldEngine *loadSceneWorldEngine()
{
    // Read-only once loaded.
    static const SceneWorldEngine *const engine = loadModule();
    return engine;
}

std::shared_ptr<SceneWorldViewHost> createSceneWorldViewHost(std::shared_ptr<SceneWorldNativeOwners> owners)
{
    if (const SceneWorldEngine *engine = loadSceneWorldEngine()) {
        return engine->createHost(std::move(owners));
    }
    // The fallback takes no owners, so this function's reference to them is dropped on return.
    return std::make_shared<HostWithoutEngine>();
}
