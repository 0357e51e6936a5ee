// A client process that is killed while it saves tokens: it saves a hosted session through the
// real stores in the folder given as its argument, prints "tokens-written" once the tokens are on
// disk but before the sign-out tombstone is removed, and then waits there to be killed.

#include "base/async/shared_future.h"
#include "core/storage/auth_token_keys.h"
#include "core/storage/auth_token_storage_provider.h"
#include "platform/json_file_preferences_store.h"
#include "platform/secure_key_value_store_provider.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

class StopBeforeTombstoneRemoval final : public PreferencesStore {
public:
    explicit StopBeforeTombstoneRemoval(std::shared_ptr<PreferencesStore> inner) : _inner(std::move(inner)) {}

    QCoro::Task<std::optional<nlohmann::ordered_json>> get(QString key) override { return _inner->get(std::move(key)); }
    QCoro::Task<void> set(QString key, nlohmann::ordered_json value) override
    {
        return _inner->set(std::move(key), std::move(value));
    }
    QCoro::Task<void> remove(QString key) override
    {
        if (key == auth_token_keys::logoutTombstone) {
            std::fputs("tokens-written\n", stdout);
            std::fflush(stdout);
            for (;;) {
                ::pause();
            }
        }
        return _inner->remove(std::move(key));
    }

private:
    std::shared_ptr<PreferencesStore> _inner;
};

QCoro::Task<void> saveSession(std::shared_ptr<AuthTokenStorage> storage)
{
    co_await storage->saveHostedSession(QStringLiteral("access-killed"), QStringLiteral("refresh-killed"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: interrupted_token_save <folder>\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    auto storage = createPersistentAuthTokenStorage(
        createPlatformSecureKeyValueStore(folder),
        std::make_shared<StopBeforeTombstoneRemoval>(std::make_shared<JsonFilePreferencesStore>(folder)));
    QTimer::singleShot(0, &app, [storage] { async::spawn(saveSession(storage)); });
    return app.exec();
}
