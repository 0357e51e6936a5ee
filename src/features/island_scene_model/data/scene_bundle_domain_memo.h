#pragma once

#include "features/island_scene_model/domain/scene_bundle.h"

#include <memory>
#include <unordered_map>

struct SceneBundleDto;

// The domain bundle of each transfer object, by the transfer object's identity: a transfer object
// delivered again (a 304) maps to the identical SceneBundle, which keeps identity-keyed memos
// further down valid. An entry goes with its transfer object. One memo serves every repository.
class SceneBundleDomainMemo final {
public:
    [[nodiscard]] SceneBundlePtr domainOf(const std::shared_ptr<const SceneBundleDto> &transfer);
    [[nodiscard]] std::size_t size();

private:
    struct Entry {
        std::weak_ptr<const SceneBundleDto> transfer;
        SceneBundlePtr domain;
    };
    void dropExpired();

    std::unordered_map<const SceneBundleDto *, Entry> _entries;
};
