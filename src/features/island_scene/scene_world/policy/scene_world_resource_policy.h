#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What the client answers a request of the scene-world page: 200 with the content type and the
// bytes of a served path, or 403 with an empty "text/plain" body; always the security headers.
struct SceneWorldNativeResourceResponse {
    int status = 403;
    QByteArray contentType;
    QByteArray bytes;
    QList<QPair<QByteArray, QByteArray>> headers;

    [[nodiscard]] bool ok() const { return status == 200; }
};

// Reads one packaged model and returns its bytes only when they are the ones the pack's manifest
// names (its digest matched); throws otherwise.
using SceneWorldModelLoader = std::function<QCoro::Task<QByteArray>()>;

// Answers every request of the page from memory, on the UI thread. Host files, scripts and the
// catalog are held for the policy's life; models are read when first asked for and at most 32 MiB
// of them stay cached, least recently used evicted. A model whose digest fails is answered 403 and
// not cached, so a later request tries again. Two requests for one uncached model share its load.
//
//   SceneWorldNativeResourcePolicy policy(std::move(resources), std::move(models));
//   auto response = co_await policy.resolveAsync(u"GET"_s, url);   // models too
//   if (!policy.allowsNavigation(url)) { /* cancel the navigation */ }
class SceneWorldNativeResourcePolicy final {
public:
    static constexpr int kMaxEntries = 128;
    static constexpr qint64 kMaxResourceBytes = 16'777'216;   // 16 MiB
    static constexpr qint64 kMaxTotalBytes = 134'217'728;     // 128 MiB
    static constexpr qint64 kMaxModelBytes = 16'777'216;      // 16 MiB
    static constexpr int kMaxUrlLength = 1024;

    // resources: served path ("/", "/renderer.js", ...) to bytes; lazyModels: served model path to
    // its loader. FormatError "SCENE_NATIVE_RESOURCE_INVENTORY_INVALID" when the inventory breaks
    // its bounds (too many entries, an empty, oversized or untyped resource, a model path that is
    // also a resource or is not a model path).
    // scriptSources: the digests ("'sha256-…'") of the scripts the host page carries written in,
    // allowed by the policy every response is served with.
    explicit SceneWorldNativeResourcePolicy(QHash<QString, QByteArray> resources,
                                            QHash<QString, SceneWorldModelLoader> lazyModels = {},
                                            QList<QByteArray> scriptSources = {});

    // In-memory resources only.
    [[nodiscard]] SceneWorldNativeResourceResponse resolve(const QString &method, const QString &url) const;
    // Resources and models.
    [[nodiscard]] QCoro::Task<SceneWorldNativeResourceResponse> resolveAsync(QString method, QString url) const;
    // Only the origin root may be navigated to.
    [[nodiscard]] bool allowsNavigation(const QString &url) const;

    // The content type a path is served with, or none for a path that is never served.
    [[nodiscard]] static std::optional<QByteArray> contentTypeOf(const QString &path);
    // The headers of every response of a policy whose page carries no scripts written in.
    [[nodiscard]] static const QList<QPair<QByteArray, QByteArray>> &securityHeaders();
    // The one script policy of the page: served in the header of every response, and, without
    // the directive a document cannot carry (frame-ancestors), in the host page's own policy
    // element. Both allow the same scripts.
    [[nodiscard]] static QByteArray contentSecurityPolicy(const QList<QByteArray> &scriptSources = {});
    [[nodiscard]] static QByteArray documentContentSecurityPolicy(const QList<QByteArray> &scriptSources = {});
    // This policy's headers.
    [[nodiscard]] const QList<QPair<QByteArray, QByteArray>> &headers() const;

    [[nodiscard]] qint64 modelCacheBytes() const;
    [[nodiscard]] bool modelCached(const QString &path) const;
    [[nodiscard]] bool hasModel(const QString &path) const;
    [[nodiscard]] QList<QString> resourcePaths() const;

    struct State;

private:
    std::shared_ptr<State> _state;
};
