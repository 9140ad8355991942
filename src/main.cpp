#include <iostream>

#include "lib/startup.hpp"

int main(int argc, char** argv) {
    bw::lib::StartupOptions options;
    options.arguments.assign(argv, argv + argc);
    return bw::lib::run(std::move(options), std::cerr);
}
