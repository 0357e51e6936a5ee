#pragma once

#include "shared/json/json.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class SceneWorldNativeAssets;
class SceneWorldRequestInterceptor;
class SceneWorldSchemeHandler;

// What the web engine needs before the QApplication exists (under Xvfb the only GL is Mesa's
// llvmpipe, which Chromium's block list turns away; with the list ignored the page gets a WebGL 2
// context through the desktop GL of the X display).
#include "features/island_scene/scene_world/web/qt_scene_world_web_host.h"

// One scene-world page in a real web view, for tests and benchmarks: a private off-the-record
// profile, the page's origin served by the resource policy of `assets`, every other request
// refused, and the page's one message handler "vantrelScene" bound through a web channel.
// Commands are sent as the client sends them: window.VantrelNativeScene.dispatch(envelope).
class SceneWorldPageHost final : public QObject {
    Q_OBJECT

public:
    struct Reply {
        Json message;      // the whole reply message
        qint64 elapsedMs;  // from dispatch to the reply
    };

    SceneWorldPageHost(const SceneWorldNativeAssets &assets, int width, int height);
    ~SceneWorldPageHost() override;

    // Loads the origin root and calls initialize; true once the page sent "ready".
    bool open(const QString &birth, int timeoutMs = 20000);
    // Sends one command and waits for the reply with its id (none after the time-out).
    std::optional<Reply> command(const QString &operation, const Json &identity, const Json &payload, int timeoutMs = 20000);
    // Sends a command without waiting; returns its id.
    int dispatch(const QString &operation, const Json &identity, const Json &payload);
    // Waits until a reply for `id` arrived.
    std::optional<Reply> waitReply(int id, int timeoutMs);
    // Runs the event loop for a while, collecting messages.
    void pump(int ms);

    [[nodiscard]] const QList<Json> &messages() const { return _messages; }
    [[nodiscard]] QList<Json> messagesOfType(const QString &type) const;
    [[nodiscard]] const QStringList &console() const { return _console; }
    [[nodiscard]] QWebEngineView *view() const { return _view.get(); }
    // The drawn window as the X display shows it.
    bool screenshot(const QString &path) const;
    // A JavaScript expression evaluated in the page (its JSON value), for what the tests look at.
    std::optional<Json> evaluate(const QString &expression, int timeoutMs = 10000);

    void receive(const QString &text);

private:
    // Declared first, gone last: the profile and its page use them to the end.
    std::unique_ptr<SceneWorldSchemeHandler> _handler;
    std::unique_ptr<SceneWorldRequestInterceptor> _interceptor;
    std::unique_ptr<QWebChannel> _channel;
    std::unique_ptr<QObject> _bridge;
    std::unique_ptr<QWebEngineProfile> _profile;
    std::unique_ptr<QWebEngineView> _view;
    QString _birth;
    int _nextId = 0;
    QList<Json> _messages;
    QStringList _console;
    QHash<int, qint64> _sentAt;
    QElapsedTimer _clock;
};
