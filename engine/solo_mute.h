#pragma once
// Solo and mute as route masks, for the module tool's options and the
// library's engines alike.
#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace kzt {

// The route mask of a solo and a mute for a trusted module: the outputs of
// the muted machines are not routed on, and with a solo neither are those
// of the generators whose sound does not reach a soloed machine.
RouteMask SoloAndMuteMask(const uint8_t* module, const std::vector<int>& solo, const std::vector<int>& mute);

}  // namespace kzt
