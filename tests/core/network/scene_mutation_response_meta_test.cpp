/*
 * Parses JSON texts and checks whether SceneMutationResponseMeta::fromJson takes or refuses them.
 * Each table row becomes one run of the parameterized test, which compares the optional result
 * with the row's expectation; std::nullopt there stands for a refusal.
 */
#include "core/network/scene_mutation_response_meta.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct MetaCase {
    const char *json;
    std::optional<SceneMutationResponseMeta> expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the JSON text instead of the raw
// bytes of the struct.
void PrintTo(const MetaCase &row, std::ostream *out)
{
    *out << row.json;
}

class SceneMutationMeta : public ::testing::TestWithParam<MetaCase> {};

TEST_P(SceneMutationMeta, ValidatesBothMembers)
{
    EXPECT_EQ(SceneMutationResponseMeta::fromJson(Json::parse(GetParam().json)), GetParam().expected)
        << GetParam().json;
}

// 9223372036854775807 is the largest signed 64-bit integer; the row one above it is valid JSON but
// must be refused. So must 3.0, which is whole but written as a real.
INSTANTIATE_TEST_SUITE_P(
    Table, SceneMutationMeta,
    ::testing::Values(
        MetaCase{R"({"sceneVersion":0,"idempotentReplay":false})", SceneMutationResponseMeta{0, false}},
        MetaCase{R"({"sceneVersion":41,"idempotentReplay":true,"extra":1})", SceneMutationResponseMeta{41, true}},
        MetaCase{R"({"idempotentReplay":true,"sceneVersion":9223372036854775807})",
                 SceneMutationResponseMeta{9223372036854775807, true}},
        MetaCase{R"({"sceneVersion":-1,"idempotentReplay":false})", std::nullopt},
        MetaCase{R"({"sceneVersion":3.0,"idempotentReplay":false})", std::nullopt},
        MetaCase{R"({"sceneVersion":"3","idempotentReplay":false})", std::nullopt},
        MetaCase{R"({"sceneVersion":9223372036854775808,"idempotentReplay":false})", std::nullopt},
        MetaCase{R"({"sceneVersion":3,"idempotentReplay":"true"})", std::nullopt},
        MetaCase{R"({"sceneVersion":3,"idempotentReplay":0})", std::nullopt},
        MetaCase{R"({"sceneVersion":3})", std::nullopt},
        MetaCase{R"({"idempotentReplay":false})", std::nullopt},
        MetaCase{R"([3,false])", std::nullopt},
        MetaCase{"null", std::nullopt}));

} // namespace
