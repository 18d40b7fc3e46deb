#pragma once
// The routing drawing of the report: the machines in columns and the routes
// between them with their amounts, as one SVG element.
#include <string>
#include <vector>

#include "engine/engine.h"

namespace kzt::analysis {

// `engine` is set up from the module (nothing need be rendered with it);
// `names` are the machines' names by index.
std::string RoutingSvg(const Engine& engine, const std::vector<std::string>& names);

}  // namespace kzt::analysis
