/*
 * Checks, one row per machine, which renderer settings follow from the user's own choice and the
 * presence of a GPU.
 */
#include <gtest/gtest.h>

#include "core/app/RendererChoice.h"

using namespace orvex;

namespace {

struct Row {
    const char* name;
    RendererChoice::Machine machine;
    RendererChoice choice;
};

class RendererChoices : public ::testing::TestWithParam<Row> {};

TEST_P(RendererChoices, FollowTheMachineUnlessTheUserChose) {
    EXPECT_EQ(RendererChoice::forMachine(GetParam().machine), GetParam().choice);
}

// In a machine, nullopt means that the user chose no renderer; in a choice, that none is imposed.
// The row name becomes the test name, so it must stay unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rows, RendererChoices,
    ::testing::Values(
        Row{"NoGpuDrawsWithCairoInSoftware", {std::nullopt, false}, {"cairo", false}},
        Row{"AGpuKeepsTheDefaults", {std::nullopt, true}, {std::nullopt, true}},
        Row{"TheUsersCairoKeepsTheWebViewInSoftware", {"cairo", true}, {std::nullopt, false}},
        Row{"TheUsersGlRendererWinsWithoutAGpu", {"ngl", false}, {std::nullopt, true}},
        Row{"TheUsersVulkanRendererWinsWithAGpu", {"vulkan", true}, {std::nullopt, true}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
