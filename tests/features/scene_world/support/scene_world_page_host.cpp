/*
 * Drives a live page synchronously from test code by running nested event loops until an answer or
 * a time-out. The constructor wires profile, scheme handler, interceptor, injected script and web
 * channel before anything loads; open() then loads and initializes the page, and has to run before
 * dispatch(), whose envelopes carry the birth it stored. Text from the page passes through Bridge
 * into receive(), which appends the parsed JSON to _messages. The waiting methods search that
 * list, and nothing is removed from it, so a message can be found more than once.
 */
#include "support/scene_world_page_host.h"

#include "features/island_scene/scene_world/assets/scene_world_native_assets.h"
#include "features/island_scene/scene_world/policy/scene_world_origin.h"
#include "features/island_scene/scene_world/policy/scene_world_resource_policy.h"
#include "features/island_scene/scene_world/web/scene_world_scheme_handler.h"
#include "shared/json/json_parse.h"

#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

// Needs the .moc include at the end of the file, because a Q_OBJECT class declared in a .cpp has
// its meta-object code compiled there.
class Bridge final : public QObject {
    Q_OBJECT
public:
    explicit Bridge(SceneWorldPageHost *host) : _host(host) {}
    Q_INVOKABLE void receive(const QVariantList &args)
    {
        if (args.size() == 1) {
            _host->receive(args.front().toString());
        }
    }

private:
    SceneWorldPageHost *_host;
};

class Page final : public QWebEnginePage {
public:
    Page(QWebEngineProfile *profile, std::shared_ptr<SceneWorldNativeResourcePolicy> policy, QStringList *console)
        : QWebEnginePage(profile), _policy(std::move(policy)), _console(console)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) override
    {
        // The page has no frames of its own: nothing but the origin root is ever navigated to.
        return isMainFrame && _policy->allowsNavigation(url.toString(QUrl::FullyEncoded));
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int line, const QString &source) override
    {
        _console->append(source + u':' + QString::number(line) + u' ' + message);
    }

private:
    std::shared_ptr<SceneWorldNativeResourcePolicy> _policy;
    // Points at the host's _console, which is declared after _view and would by itself be
    // destroyed before it; the host's destructor resets the view, and this page with it, while the
    // list still exists.
    QStringList *_console;
};

} // namespace

SceneWorldPageHost::SceneWorldPageHost(const SceneWorldNativeAssets &assets, int width, int height)
    : _handler(std::make_unique<SceneWorldSchemeHandler>(assets.policy())),
      _interceptor(std::make_unique<SceneWorldRequestInterceptor>()),
      _channel(std::make_unique<QWebChannel>()),
      _bridge(std::make_unique<Bridge>(this)),
      _profile(std::make_unique<QWebEngineProfile>()),
      _view(std::make_unique<QWebEngineView>())
{
    _clock.start();
    _profile->installUrlSchemeHandler(kSceneWorldScheme, _handler.get());
    _profile->setUrlRequestInterceptor(_interceptor.get());
    auto *page = new Page(_profile.get(), assets.policy(), &_console);
    // Parenting to the view is what makes _view.reset() delete the page as well.
    page->setParent(_view.get());
    QWebEngineScript script;
    script.setName(QStringLiteral("vantrel-scene-handler"));
    // Runs before the page's own scripts and in their world, so the globals it defines are there
    // when they start.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(sceneWorldHandlerScript());
    page->scripts().insert(script);
    _channel->registerObject(QStringLiteral("vantrelScene"), _bridge.get());
    page->setWebChannel(_channel.get());
    _view->setPage(page);
    _view->resize(width, height);
    _view->show();
}

SceneWorldPageHost::~SceneWorldPageHost()
{
    // The page goes with its view, before the profile it was made on.
    _view.reset();
}

void SceneWorldPageHost::receive(const QString &text)
{
    // Text that does not parse leaves no trace, so to waitReply() a malformed reply looks like a
    // missing one.
    if (auto message = tryParseJson(text.toStdString())) {
        _messages.append(std::move(*message));
    }
}

QList<Json> SceneWorldPageHost::messagesOfType(const QString &type) const
{
    QList<Json> out;
    for (const Json &message : _messages) {
        if (message.is_object() && message.value("type", std::string()) == type.toStdString()) {
            out.append(message);
        }
    }
    return out;
}

void SceneWorldPageHost::pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool SceneWorldPageHost::open(const QString &birth, int timeoutMs)
{
    _birth = birth;
    bool loaded = false;
    QEventLoop loop;
    auto connection = connect(_view->page(), &QWebEnginePage::loadFinished, &loop, [&](bool ok) {
        loaded = ok;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    _view->page()->load(QUrl(QString::fromLatin1(kSceneWorldOriginRoot)));
    loop.exec();
    disconnect(connection);
    if (!loaded) {
        return false;
    }
    const Json init{{"birth", birth.toStdString()}};
    _view->page()->runJavaScript(QStringLiteral("window.VantrelNativeScene.initialize(%1);").arg(QString::fromStdString(dumpJson(init))));
    QElapsedTimer waited;
    waited.start();
    // This wait starts a new clock, so with the default 20000 ms open() may take about 40 s in
    // all.
    while (waited.elapsed() < timeoutMs) {
        if (!messagesOfType(QStringLiteral("ready")).isEmpty()) {
            return true;
        }
        pump(10);
    }
    return false;
}

int SceneWorldPageHost::dispatch(const QString &operation, const Json &identity, const Json &payload)
{
    const int id = ++_nextId;
    Json envelope = Json::object();
    envelope["birth"] = _birth.toStdString();
    envelope["id"] = id;
    envelope["identity"] = identity;
    envelope["operation"] = operation.toStdString();
    envelope["payload"] = payload;
    _sentAt.insert(id, _clock.elapsed());
    _view->page()->runJavaScript(QStringLiteral("window.VantrelNativeScene.dispatch(%1);").arg(QString::fromStdString(dumpJson(envelope))));
    return id;
}

std::optional<SceneWorldPageHost::Reply> SceneWorldPageHost::waitReply(int id, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (true) {
        // Searched before the time-out is tested, so a reply already collected is returned even
        // with timeoutMs 0.
        for (const Json &message : _messages) {
            // contains() has to precede the const operator[], which must not be used on an absent
            // key.
            if (message.is_object() && message.value("type", std::string()) == "reply" && message.contains("id")
                && message["id"].is_number_integer() && message["id"].get<int>() == id) {
                // The clock is read when the search finds the message: a command sent at 100 ms
                // and first looked for at 500 ms reports at least 400, so call this right after
                // dispatch() when the time matters.
                return Reply{message, _clock.elapsed() - _sentAt.value(id)};
            }
        }
        if (waited.elapsed() >= timeoutMs) {
            return std::nullopt;
        }
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

std::optional<SceneWorldPageHost::Reply> SceneWorldPageHost::command(const QString &operation, const Json &identity,
                                                                     const Json &payload, int timeoutMs)
{
    return waitReply(dispatch(operation, identity, payload), timeoutMs);
}

bool SceneWorldPageHost::screenshot(const QString &path) const
{
    QScreen *screen = _view->screen();
    return screen != nullptr && screen->grabWindow(_view->winId()).save(path);
}

std::optional<Json> SceneWorldPageHost::evaluate(const QString &expression, int timeoutMs)
{
    // The engine may answer after the time-out, so the answer goes where it outlives this call.
    auto result = std::make_shared<std::optional<Json>>();
    QEventLoop loop;
    // Turns null when the loop is destroyed on return, so a late answer does not touch a dead
    // loop.
    QPointer<QEventLoop> waiting(&loop);
    _view->page()->runJavaScript(QStringLiteral("JSON.stringify(%1)").arg(expression), [result, waiting](const QVariant &value) {
        *result = tryParseJson(value.toString().toStdString());
        if (waiting) {
            waiting->quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // An answer that came already has called quit() on a loop not yet running, which has no
    // effect; exec() would then sit out the whole time-out.
    if (!result->has_value()) {
        loop.exec();
    }
    return *result;
}

#include "scene_world_page_host.moc"
