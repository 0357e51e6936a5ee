#pragma once

// The games the render-surface coordinator knows: the live game of the current holder, and one
// detached, quiesced game parked for the next holder.

#include <memory>

class VantrelIslandGame;

using VantrelIslandGamePtr = std::shared_ptr<VantrelIslandGame>;

struct IslandRenderSurfaceGameSlot final {
    VantrelIslandGamePtr attached;
    VantrelIslandGamePtr parked;
};
