#include <cstdio>
#include <iostream>

#include "ddhost/cli.h"
#include "ddhost/commands.h"
#include "ddhost/sim_scheme.h"

int main(int argc, char** argv) {
  gnx::ddhost::RegisterSimScheme();
  int code = gnx::ddhost::FinishOutput(gnx::ddhost::Run(argc, argv), std::cout, std::cerr);
  // Text still in the C buffer, and the close itself, can fail too.
  if (std::fflush(stdout) != 0 || std::fclose(stdout) != 0) {
    if (code == 0) std::cerr << "ddhost: cannot write the output\n";
    code = code == 0 ? 1 : code;
  }
  return code;
}
