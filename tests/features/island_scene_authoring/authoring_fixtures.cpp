/*
 * Loads JSON fixtures and runs decoders against edited copies of a baseline. Each edit starts from
 * a fresh parse, so rows can't affect one another. The edited value then passes through
 * asReceived() before decoding, and the outcome is compared as a string, empty meaning accepted.
 */
#include "authoring_fixtures.h"

#include "features/island_scene/scene_world/scene_world_fixture.h"
#include "features/island_scene/authoring/domain/authoring_workflow_values.h"
#include "shared/errors/format_error.h"
#include "support/json_text.h"

#include <gtest/gtest.h>

#include <map>

namespace authoring_test {

Json fixture(const std::string &folder, const std::string &name)
{
    // Each file is parsed once per process; callers receive copies, so changing one leaves the
    // cache intact.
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

std::string refusalOf(const std::function<void()> &check)
{
    try {
        check();
        // Only FormatError counts as a refusal; other exceptions pass through to the test.
        return "";
    } catch (const FormatError &error) {
        return error.what();
    }
}

void expectEdits(const std::string &baseline, const std::function<void(const Json &)> &decode,
                 std::initializer_list<Edit> rows)
{
    for (const Edit &row : rows) {
        SCOPED_TRACE(row.name);
        const Json document = edited(baseline, row.edit);
        EXPECT_EQ(refusalOf([&] { decode(document); }), row.accepted ? "" : invalidDurableAuthoringDataMessage);
    }
}

} // namespace authoring_test
