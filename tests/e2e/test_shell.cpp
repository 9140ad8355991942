// The test variant of the shell: the shipped launcher with the test's built-in
// values, loading the test variant's desktop half from beside itself.
// Never shipped.

#include <iostream>

#include "launcher/launcher.hpp"
#include "test_settings.hpp"

int main(int argc, char** argv) {
    bw::launcher::LaunchOptions options;
    options.arguments.assign(argv, argv + argc);
    options.settings = bw::testing::settings_from_environment();
    return bw::launcher::run(std::move(options), std::cerr, std::cout);
}
