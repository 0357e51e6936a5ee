#pragma once

#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

class SceneWorldNativeResourcePolicy;

// Registers the scene-world scheme with the web engine as a secure scheme. Must run before the
// first profile is made (the engine reads the registrations when it starts).
void registerSceneWorldUrlScheme();

// Serves the page's origin from the resource policy: every request is answered from memory, with
// the policy's content type and bytes, or refused. Without a policy everything is refused.
// Qt before 6.6 gives custom-scheme replies no headers of their own; the page's own meta policy
// carries the same content security policy there.
class SceneWorldSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    explicit SceneWorldSchemeHandler(std::shared_ptr<SceneWorldNativeResourcePolicy> policy, QObject *parent = nullptr);
    ~SceneWorldSchemeHandler() override;

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    std::shared_ptr<SceneWorldNativeResourcePolicy> _policy;
};

// Refuses every request of the page that leaves its origin (other hosts, other schemes), so the
// page never reaches the network or local files. Inline data and blobs the page made stay.
class SceneWorldRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
