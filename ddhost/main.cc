#include "ddhost/cli.h"

int main(int argc, char** argv) { return gnx::ddhost::Run(argc, argv); }
