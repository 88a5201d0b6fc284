/*
 * Fills a temporary device folder step by step and checks that hasUsableRenderNode turns true only
 * when a renderD entry appears.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/gtk/OwnRenderer.h"
#include "support/TemporaryDirectory.h"

using namespace orvex;
using namespace orvex::testing;

namespace {

TEST(RenderNodeTest, OnlyARenderNodeCounts) {
    TemporaryDirectory dri;
    EXPECT_FALSE(hasUsableRenderNode(dri.path() / "missing")) << "no /dev/dri at all";
    EXPECT_FALSE(hasUsableRenderNode(dri.path())) << "an empty folder";
    // A primary node (card0) is not what a program renders through.
    std::ofstream(dri.path() / "card0");
    EXPECT_FALSE(hasUsableRenderNode(dri.path()));
    // An ordinary file is enough, so the test needs no graphics hardware. card0 stays beside it
    // and must not spoil the answer.
    std::ofstream(dri.path() / "renderD128");
    EXPECT_TRUE(hasUsableRenderNode(dri.path()));
}

}  // namespace
