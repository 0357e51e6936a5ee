/*
 * Converts share modes to and from the service's text; what apiValue writes reads back as the same
 * mode.
 */
#include "features/island_sharing/domain/island_share_link.h"

IslandShareMode islandShareModeFromApiValue(const QString &text)
{
    return text.toUpper() == u"CONNECT" ? IslandShareMode::connect : IslandShareMode::visitor;
}

QString apiValue(IslandShareMode mode)
{
    return mode == IslandShareMode::connect ? QStringLiteral("CONNECT") : QStringLiteral("VISITOR");
}
