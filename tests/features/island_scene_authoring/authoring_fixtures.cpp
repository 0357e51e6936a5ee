#include "authoring_fixtures.h"

#include "features/island_scene/scene_world/scene_world_fixture.h"
#include "support/json_text.h"

#include <map>

namespace authoring_test {

Json fixture(const std::string &folder, const std::string &name)
{
    static std::map<std::string, Json> cache;
    const std::string key = folder + "/" + name;
    auto found = cache.find(key);
    if (found == cache.end()) {
        found = cache.emplace(key, vantrel::test::parseJsonText(fixtureText(folder, name))).first;
    }
    return found->second;
}

Json edited(const std::string &baseline, const std::function<void(Json &)> &edit)
{
    Json value = vantrel::test::parseJsonText(baseline);
    edit(value);
    return vantrel::test::asReceived(value);
}

} // namespace authoring_test
