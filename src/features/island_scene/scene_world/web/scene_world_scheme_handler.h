#pragma once

#include <QList>
#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <memory>

class SceneWorldNativeResourcePolicy;

// Registers the scene-world scheme with the web engine as a secure scheme. Must run before the
// first profile is made (the engine reads the registrations when it starts).
void registerSceneWorldUrlScheme();

// Serves the page's origin from the resource policy: every request is answered from memory, with
// the policy's content type and bytes, or refused. Without a policy everything is refused, unless
// the handler waits for one (awaitingPolicy): a page the engine started while the packaged assets
// were still being verified then has its first requests held until setPolicy answers them.
// Qt before 6.6 gives custom-scheme replies no headers of their own; the page's own meta policy
// carries the same content security policy there.
class SceneWorldSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    explicit SceneWorldSchemeHandler(std::shared_ptr<SceneWorldNativeResourcePolicy> policy, QObject *parent = nullptr);
    ~SceneWorldSchemeHandler() override;

    // A handler without its policy yet, holding up to kMaxHeldRequests requests (more are refused).
    [[nodiscard]] static std::unique_ptr<SceneWorldSchemeHandler> awaitingPolicy();
    static constexpr int kMaxHeldRequests = 16;

    [[nodiscard]] bool hasPolicy() const { return static_cast<bool>(_policy); }
    // The requests waiting for the policy.
    [[nodiscard]] int heldRequests() const;
    // Gives the policy once; the held requests are answered from it.
    void setPolicy(std::shared_ptr<SceneWorldNativeResourcePolicy> policy);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

private:
    void _serve(QWebEngineUrlRequestJob *job);

    std::shared_ptr<SceneWorldNativeResourcePolicy> _policy;
    bool _awaiting = false;
    QList<QPointer<QWebEngineUrlRequestJob>> _held;
};

// Refuses every request of the page that leaves its origin (other hosts, other schemes), so the
// page never reaches the network or local files. Inline data and blobs the page made stay.
class SceneWorldRequestInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
