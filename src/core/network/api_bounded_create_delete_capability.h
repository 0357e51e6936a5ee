#pragma once

#include "base/async/scheduler.h"
#include "shared/json/json.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ApiAuthRequestExecutor;
class ApiRequestTransport;

// Leave to create one media asset entry with a token taken once, until a deadline, outside the
// auth-context machinery: no currency checks, no recovery, no replay. Void after one successful
// create, after dispose() and after the deadline.
class ApiBoundedCreateDeleteCapability final
    : public std::enable_shared_from_this<ApiBoundedCreateDeleteCapability> {
public:
    static constexpr async::Millis requestReceiveTimeout{30000};
    // How long the media pipeline gives one capability.
    static constexpr async::Millis lifetime{30000};

    // `deadline` on the scheduler's monotonic clock.
    ApiBoundedCreateDeleteCapability(std::shared_ptr<ApiRequestTransport> transport,
                                     std::shared_ptr<ApiAuthRequestExecutor> executor,
                                     std::shared_ptr<async::Scheduler> scheduler, async::Millis deadline, QString token);

    [[nodiscard]] static QString path() { return QStringLiteral("/media/assets"); }

    // POSTs the body to "/media/assets" and decodes the envelope's data. The capability is used up
    // only when `idOf` names the created resource; a failed create may be tried again until the
    // deadline. BOUNDED_API_CAPABILITY_EXPIRED when void, late or without an id.
    template <typename T>
    QCoro::Task<T> create(Json body, std::function<QString(const T &)> idOf, std::function<T(const Json &)> decode)
    {
        auto self = shared_from_this();
        const Json data = co_await createJson(std::move(body));
        T result = decode(data);
        acceptCreated(idOf(result));
        co_return result;
    }

    void dispose();

    [[nodiscard]] bool isUsed() const { return _used; }
    [[nodiscard]] bool isDisposed() const { return _disposed; }
    [[nodiscard]] async::Millis deadline() const { return _deadline; }

private:
    [[nodiscard]] QCoro::Task<Json> createJson(Json body);
    void acceptCreated(const QString &id);

    std::shared_ptr<ApiRequestTransport> _transport;
    std::shared_ptr<ApiAuthRequestExecutor> _executor;
    std::shared_ptr<async::Scheduler> _scheduler;
    async::Millis _deadline;
    std::optional<QString> _token;
    bool _used = false;
    bool _disposed = false;
};
