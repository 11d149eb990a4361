// The front ends' edge: the window's values (texts, as the user typed them)
// become the typed options the engine is given.
#pragma once

#include <optional>
#include <string>

#include "core/window_values.hpp"
#include "crawl/crawl_options.hpp"

namespace cartolane {

// The options of a crawl. Numbers are read as the original window read
// them (a thread count or depth outside 1 to 100 gives its fallback, a
// time-out that is not a positive number the default), so a value the
// command line refuses never reaches here from it. nullopt with why set
// when a pattern cannot be compiled.
std::optional<CrawlOptions> crawl_options_from(const WindowSnapshot& values, std::string* why);

// The parts the make button and the transport need on their own.
OutputOptions output_options_from(const WindowSnapshot& values);
TransportOptions transport_options_from(const WindowSnapshot& values);

}  // namespace cartolane
