/*
 * Supplies the default runner for local actions, which asks nobody and answers true once the
 * action has finished, and builds their pseudo-destinations.
 */
#include "features/island_home/controllers/island_home_local_action.h"

const providers::Provider<IslandHomeLocalAction> islandHomeLocalActionProvider{
    [](providers::Ref &) -> IslandHomeLocalAction {
        return [](QPointer<QObject> context, QString, QString,
                  std::function<QCoro::Task<void>()> action) -> QCoro::Task<bool> {
            // Checked before the action starts; its end is not checked again.
            if (!context || !action) {
                co_return false;
            }
            co_await action();
            co_return true;
        };
    },
    {.name = "islandHomeLocalAction"}};

QString islandHomeLocalActionDestination(const QString &name)
{
    return QStringLiteral("action:") + name;
}
