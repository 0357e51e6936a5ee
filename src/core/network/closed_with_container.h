#pragma once

#include "base/providers/provider_container.h"

#include <memory>

// An HTTP client a provider builds, closed when the provider's value goes (with the container at
// the latest): its requests still in flight end with their failure and its network manager goes,
// and the manager's thread with it. A request still being handed over may hold the client past
// the container, and that thread would otherwise run on into the application object's end.
template <typename Client>
std::shared_ptr<Client> closedWithContainer(providers::Ref &ref, std::shared_ptr<Client> client)
{
    ref.onDispose([client] { client->close(); });
    return client;
}
