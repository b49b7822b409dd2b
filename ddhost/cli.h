// ddhost: the command-line host.
#pragma once

#include <iosfwd>

namespace gnx::ddhost {

// Parses the command line and runs one command; returns the process exit code.
int Run(int argc, char** argv);
int Run(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace gnx::ddhost
