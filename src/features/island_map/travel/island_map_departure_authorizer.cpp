/*
 * Supplies an authorizer that grants a departure to any view still alive and refuses one already
 * gone; the permit stays current until that view is destroyed.
 */
#include "features/island_map/travel/island_map_departure_authorizer.h"

const providers::Provider<IslandMapDepartureAuthorizer> islandMapDepartureAuthorizerProvider{
    [](providers::Ref &) -> IslandMapDepartureAuthorizer {
        return [](QPointer<QObject> context, QString) -> QCoro::Task<std::optional<IslandMapDepartureAuthorization>> {
            if (!context) {
                co_return std::nullopt;
            }
            co_return IslandMapDepartureAuthorization{.isCurrent = [context] { return !context.isNull(); }, .abandon = {}};
        };
    },
    {.name = "islandMapDepartureAuthorizer"}};
