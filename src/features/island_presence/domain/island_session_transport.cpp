/*
 * Reads the connection generation from whichever message type the variant holds.
 */
#include "features/island_presence/domain/island_session_transport.h"

quint64 transportGenerationOf(const IslandSessionTransportMessage &message)
{
    return std::visit([](const auto &value) { return value.transportGeneration; }, message);
}
