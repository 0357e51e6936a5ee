/*
 * Decides whether a voice-room entry may take the direct origin. prepareNative reuses or replaces
 * the single scope in _current and starts probeNative, which stamps verifiedAt after a 200.
 * selectNative then hands that scope out while it is fresh and current. Scopes are compared by
 * pointer, so a probe that ends late can tell that its scope was replaced.
 */
#include "core/network/api_voice_entry_preparation.h"

#include "base/async/outcome.h"
#include "core/network/http_transport.h"
#include "shared/text/whole_text_pattern.h"


namespace {

QString withoutOneTrailingSlash(QString text)
{
    if (text.endsWith(u'/')) {
        text.chop(1);
    }
    return text;
}

bool routeAllowed(const AppConfig &config, const QUrl &directOrigin)
{
    const QString production = withoutOneTrailingSlash(config.productionApiOrigin);
    return config.isProductionLikeEnvironment() && config.productionLike && !config.clientIdentityIssue()
           && config.authProvider.toLower() == u"supabase" && !config.devLoginAllowed && !production.isEmpty()
           && withoutOneTrailingSlash(config.apiBaseUrl) == production && directOrigin.isValid()
           && !directOrigin.host().isEmpty();
}

} // namespace

// _enabled reads the member _directOrigin, not the moved-from parameter, so _directOrigin must
// stay declared before it.
ApiVoiceEntryPreparation::ApiVoiceEntryPreparation(const AppConfig &config, std::shared_ptr<async::Scheduler> scheduler,
                                                   std::shared_ptr<HttpTransport> http, QUrl directOrigin)
    : _scheduler(std::move(scheduler))
    , _http(std::move(http))
    , _directOrigin(std::move(directOrigin))
    , _enabled(routeAllowed(config, _directOrigin))
{
}

bool ApiVoiceEntryPreparation::isVoiceEntryPath(const QString &path)
{
    static const WholeTextPattern pattern(u"/voice-rooms/[^/?#]+/enter");
    return pattern.matches(path);
}

QUrl ApiVoiceEntryPreparation::directUrl(const QString &path) const
{
    QString origin = _directOrigin.toString(QUrl::FullyEncoded);
    while (origin.endsWith(u'/')) {
        origin.chop(1);
    }
    return QUrl(origin + QStringLiteral("/voice-entry") + path);
}

bool ApiVoiceEntryPreparation::isFresh(const NativeVoiceEntryScope &scope) const
{
    // The bound is strict: verified at 10000 ms, a scope is fresh at 39999 and stale at 40000.
    return scope.verifiedAt && *scope.verifiedAt > _scheduler->monotonicNow() - freshness;
}

bool ApiVoiceEntryPreparation::isCurrent(const Scope &scope) const
{
    if (!scope || scope != _current) {
        return false;
    }
    try {
        if (scope->currencyCheck) {
            scope->currencyCheck();
        }
        return true;
    } catch (...) {
        return false;
    }
}

async::SharedFuture<void> ApiVoiceEntryPreparation::prepareNative(const ApiAuthRequestContext &context,
                                                                  std::function<void()> check)
{
    if (!_enabled || !context.principal || !context.principal->startsWith(QStringLiteral("user:"))) {
        return async::SharedFuture<void>::ready();
    }
    if (_current && _current->context.authGeneration == context.authGeneration && isCurrent(_current)) {
        if (_current->probing || isFresh(*_current)) {
            return _current->probe;
        }
    }
    clearNativeIfCurrent(_current);
    auto scope = std::make_shared<NativeVoiceEntryScope>();
    scope->context = context;
    scope->currencyCheck = std::move(check);
    // Set before the probe starts, because probeNative first asks whether its scope is current and
    // sends nothing if it is not.
    _current = scope;
    scope->probe = async::SharedFuture<void>::fromTask(probeNative(scope));
    return scope->probe;
}

QCoro::Task<void> ApiVoiceEntryPreparation::probeNative(Scope scope)
{
    auto self = shared_from_this();
    async::CancellationSource cancellation = scope->cancellation;
    // Bounds the whole probe at 500 ms; the request's own send and receive time-outs do not cover
    // the connect.
    async::ScopedTimer timer(_scheduler->after(probeTimeout, [cancellation]() mutable { cancellation.cancel(); }));
    if (isCurrent(scope)) {
        HttpRequest request;
        request.method = "GET";
        request.url = QUrl(withoutOneTrailingSlash(_directOrigin.toString(QUrl::FullyEncoded)) + QStringLiteral("/health"));
        request.cancellation = cancellation.token();
        request.responseType = HttpResponseType::plainText;
        request.redirects = HttpRedirectPolicy::none;
        request.sendTimeout = probeTimeout;
        request.receiveTimeout = probeTimeout;
        const auto http = _http;
        const auto probe = co_await async::attempt(http->send(std::move(request)));
        // Any failure leaves the route cold; the entry goes the normal way.
        const bool healthy = probe.succeeded() && probe.value().status == 200;
        // Checked again because the scope may have been replaced or disallowed during the wait;
        // clearing then leaves a newer scope alone.
        if (healthy && isCurrent(scope)) {
            scope->verifiedAt = _scheduler->monotonicNow();
        } else {
            clearNativeIfCurrent(scope);
        }
    }
    scope->probing = false;
    timer.cancel();
}

ApiVoiceEntryPreparation::Scope ApiVoiceEntryPreparation::selectNative(const QString &path,
                                                                       const ApiAuthRequestContext &context) const
{
    if (_current && _current->context.sameAuth(context) && isFresh(*_current) && isVoiceEntryPath(path)
        && isCurrent(_current)) {
        return _current;
    }
    return nullptr;
}

// Taken by value: callers pass _current itself, and a reference would turn null at the reset, just
// before the scope is used to cancel.
void ApiVoiceEntryPreparation::clearNativeIfCurrent(Scope scope)
{
    if (!scope || scope != _current) {
        return;
    }
    _current.reset();
    // Cancelling can resume the waiting probe at once, so _current is emptied first and the probe
    // finds itself no longer current.
    scope->cancellation.cancel();
}

void ApiVoiceEntryPreparation::clear()
{
    clearNativeIfCurrent(_current);
}

void ApiVoiceEntryPreparation::retainPrincipal(const std::optional<QString> &principal)
{
    // An absent principal also differs from a named one, so passing none drops the scope.
    if (_current && _current->context.principal != principal) {
        clearNativeIfCurrent(_current);
    }
}

std::shared_ptr<Json> ApiVoiceEntryPreparation::startTiming()
{
    // Shared with the caller, whose later writes show up in diagnostics; an entry pushed out of
    // the list stays valid for its holder.
    auto entry = std::make_shared<Json>(Json::object());
    (*entry)["startedAt"] = _scheduler->wallNow().toUTC().toString(Qt::ISODateWithMs).toStdString();
    (*entry)["outcome"] = "PENDING";
    _timings.push_back(entry);
    while (_timings.size() > static_cast<size_t>(maxTimings)) {
        _timings.pop_front();
    }
    return entry;
}

QList<Json> ApiVoiceEntryPreparation::diagnostics() const
{
    QList<Json> entries;
    for (const auto &entry : _timings) {
        entries.append(*entry);
    }
    return entries;
}
