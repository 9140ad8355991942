// The launcher: hands a launch over to the running instance, or loads the
// desktop half and runs the shell.

#include <iostream>

#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
    bw::launcher::LaunchOptions options;
    options.arguments.assign(argv, argv + argc);
    return bw::launcher::run(std::move(options), std::cerr, std::cout);
}
