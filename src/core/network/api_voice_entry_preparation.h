#pragma once

#include "base/async/scheduler.h"
#include "base/async/shared_future.h"
#include "core/config/app_config.h"
#include "core/network/api_auth_request_context.h"
#include "core/network/native_voice_entry_scope.h"
#include "shared/json/json.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>

class HttpTransport;

// The direct voice-entry route: in production builds a voice-room entry may go straight to the
// voice mesh's own endpoint, but only while a health probe of that endpoint answered 200 within
// the last 30 s for the same signed-in principal. Also keeps the timings of the last three
// entries for diagnostics.
class ApiVoiceEntryPreparation final : public std::enable_shared_from_this<ApiVoiceEntryPreparation> {
public:
    using Scope = std::shared_ptr<NativeVoiceEntryScope>;

    static constexpr async::Millis freshness{30000};
    static constexpr async::Millis probeTimeout{500};
    static constexpr int maxTimings = 3;

    // `directOrigin`: the voice mesh endpoint (https, the mesh host, port 18445).
    ApiVoiceEntryPreparation(const AppConfig &config, std::shared_ptr<async::Scheduler> scheduler,
                             std::shared_ptr<HttpTransport> http, QUrl directOrigin);

    // Production-like build and environment, no client-identity issue, hosted sign-in, no developer
    // sign-in, the production API origin and a configured mesh host.
    [[nodiscard]] bool nativeEnabled() const { return _enabled; }
    // "/voice-rooms/<one segment>/enter" exactly.
    [[nodiscard]] static bool isVoiceEntryPath(const QString &path);
    [[nodiscard]] QUrl directUrl(const QString &path) const;

    // Warms the route for the context; never fails. `check` throws when the context is no longer
    // allowed. Must be held by a shared_ptr.
    async::SharedFuture<void> prepareNative(const ApiAuthRequestContext &context, std::function<void()> check);
    // The scope a request of `context` to `path` may take, or none.
    [[nodiscard]] Scope selectNative(const QString &path, const ApiAuthRequestContext &context) const;
    [[nodiscard]] const Scope &currentScope() const { return _current; }
    [[nodiscard]] bool isFresh(const NativeVoiceEntryScope &scope) const;
    [[nodiscard]] bool isCurrent(const Scope &scope) const;

    // Drops the scope when it is the current one, cancelling its probe.
    void clearNativeIfCurrent(Scope scope);
    void clear();
    // Drops the current scope when it was warmed for another principal.
    void retainPrincipal(const std::optional<QString> &principal);

    // A new timing entry, appended (the oldest goes beyond three); the caller fills it in.
    [[nodiscard]] std::shared_ptr<Json> startTiming();
    // Copies of the timing entries, oldest first.
    [[nodiscard]] QList<Json> diagnostics() const;

private:
    [[nodiscard]] QCoro::Task<void> probeNative(Scope scope);

    std::shared_ptr<async::Scheduler> _scheduler;
    std::shared_ptr<HttpTransport> _http;
    QUrl _directOrigin;
    bool _enabled = false;
    Scope _current;
    std::deque<std::shared_ptr<Json>> _timings;
};
