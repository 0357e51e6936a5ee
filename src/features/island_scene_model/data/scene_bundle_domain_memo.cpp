/*
 * Maps each transfer object to one domain bundle, converting on first sight and returning the
 * stored pointer afterwards. Both public calls first sweep out entries whose transfer object has
 * died.
 */
#include "features/island_scene_model/data/scene_bundle_domain_memo.h"

#include "features/island_scene_model/data/scene_bundle_dto.h"

SceneBundlePtr SceneBundleDomainMemo::domainOf(const std::shared_ptr<const SceneBundleDto> &transfer)
{
    dropExpired();
    // The raw address is only a lookup key; the lock() comparison below confirms that the entry
    // belongs to this very object.
    const auto it = _entries.find(transfer.get());
    if (it != _entries.end() && it->second.transfer.lock() == transfer)
        return it->second.domain;
    auto domain = std::make_shared<const SceneBundle>(transfer->toDomain());
    _entries[transfer.get()] = Entry{transfer, domain};
    return domain;
}

std::size_t SceneBundleDomainMemo::size()
{
    dropExpired();
    return _entries.size();
}

void SceneBundleDomainMemo::dropExpired()
{
    std::erase_if(_entries, [](const auto &entry) { return entry.second.transfer.expired(); });
}
