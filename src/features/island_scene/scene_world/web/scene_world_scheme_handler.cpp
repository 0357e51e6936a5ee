/*
 * Answers the page's requests on the custom scheme from the resource policy, and blocks requests
 * to other origins. requestStarted either holds a job, while a policy is awaited, or passes it to
 * _serve; setPolicy later sends the held jobs down the same path. _serve tries the policy's
 * immediate answer first and falls back to an asynchronous one for models. The interceptor works
 * apart from this, judging each request by its URL alone.
 */
#include "features/island_scene/scene_world/web/scene_world_scheme_handler.h"

#include "features/island_scene/scene_world/policy/scene_world_origin.h"
#include "features/island_scene/scene_world/policy/scene_world_resource_policy.h"

#include <QBuffer>
#include <QPointer>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <utility>

#include <qcoro/qcorotask.h>

namespace {

void answer(QWebEngineUrlRequestJob *job, const SceneWorldNativeResourceResponse &response)
{
    if (!response.ok()) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    QMultiMap<QByteArray, QByteArray> headers;
    for (const auto &[name, value] : response.headers) {
        headers.insert(name, value);
    }
    job->setAdditionalResponseHeaders(headers);
#endif
    // The job is the buffer's parent, so the body lives as long as the job that reads it. The data
    // is set before opening because QBuffer refuses setData while open.
    auto *body = new QBuffer(job);
    body->setData(response.bytes);
    body->open(QIODevice::ReadOnly);
    job->reply(response.contentType, body);
}

// The parameters are taken by value because the coroutine outlives its caller: the shared policy
// stays alive across the wait, and the QPointer turns null if the job is deleted.
QCoro::Task<void> answerLater(QPointer<QWebEngineUrlRequestJob> job, std::shared_ptr<SceneWorldNativeResourcePolicy> policy,
                              QString method, QString url)
{
    const SceneWorldNativeResourceResponse response = co_await policy->resolveAsync(method, url);
    // The engine deletes a job whose request was cancelled meanwhile.
    if (job) {
        answer(job, response);
    }
}

} // namespace

void registerSceneWorldUrlScheme()
{
    // Host syntax gives URLs a host but no port or user information. The syntax and flags must be
    // set before registerScheme, which takes the scheme as it then stands.
    QWebEngineUrlScheme scheme(kSceneWorldScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

SceneWorldSchemeHandler::SceneWorldSchemeHandler(std::shared_ptr<SceneWorldNativeResourcePolicy> policy, QObject *parent)
    : QWebEngineUrlSchemeHandler(parent), _policy(std::move(policy))
{
}

SceneWorldSchemeHandler::~SceneWorldSchemeHandler() = default;

void SceneWorldSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    // With 16 entries held, the 17th request goes to _serve and is refused there for want of a
    // policy. Entries whose job was cancelled still count towards this limit, though heldRequests
    // leaves them out.
    if (!_policy && _awaiting && _held.size() < kMaxHeldRequests) {
        _held.append(QPointer<QWebEngineUrlRequestJob>(job));
        return;
    }
    _serve(job);
}

std::unique_ptr<SceneWorldSchemeHandler> SceneWorldSchemeHandler::awaitingPolicy()
{
    auto handler = std::make_unique<SceneWorldSchemeHandler>(nullptr);
    handler->_awaiting = true;
    return handler;
}

int SceneWorldSchemeHandler::heldRequests() const
{
    int held = 0;
    for (const QPointer<QWebEngineUrlRequestJob> &job : _held) {
        held += job ? 1 : 0;
    }
    return held;
}

void SceneWorldSchemeHandler::setPolicy(std::shared_ptr<SceneWorldNativeResourcePolicy> policy)
{
    // The first non-null policy stays; later ones are ignored. It is stored before the held jobs
    // are served, since _serve would refuse them without it.
    if (_policy || !policy) {
        return;
    }
    _policy = std::move(policy);
    _awaiting = false;
    // The engine deletes the job of a request cancelled meanwhile.
    for (const QPointer<QWebEngineUrlRequestJob> &job : std::exchange(_held, {})) {
        if (job) {
            _serve(job);
        }
    }
}

void SceneWorldSchemeHandler::_serve(QWebEngineUrlRequestJob *job)
{
    if (!_policy) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString method = QString::fromLatin1(job->requestMethod());
    const QString url = job->requestUrl().toString(QUrl::FullyEncoded);
    const SceneWorldNativeResourceResponse response = _policy->resolve(method, url);
    // hasModel gets the URL with the origin's length cut from its front. A refusal is final unless
    // the policy has a model there; then the answer may still come from resolveAsync.
    if (response.ok() || !_policy->hasModel(url.mid(QString::fromLatin1(kSceneWorldOrigin).size()))) {
        answer(job, response);
        return;
    }
    // The task is not awaited here; it runs on with its own references and answers the job when
    // the policy does.
    answerLater(QPointer<QWebEngineUrlRequestJob>(job), _policy, method, url);
}

void SceneWorldRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme == u"data" || scheme == u"blob") {
        return;
    }
    // The comparison uses the origin's root on the fully encoded URL, the same form _serve hands
    // to the policy.
    const bool own = url.toString(QUrl::FullyEncoded).startsWith(QString::fromLatin1(kSceneWorldOriginRoot));
    if (!own) {
        info.block(true);
    }
}
