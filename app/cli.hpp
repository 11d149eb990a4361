// The command-line front end: options and the run, as a library so tests
// can drive it.
#pragma once

#include <string>
#include <vector>

namespace cartolane {

// Runs the command line with its arguments (without the program name);
// returns the exit status.
int cli_main(const std::vector<std::string>& args);

}  // namespace cartolane
