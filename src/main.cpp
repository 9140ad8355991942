#include <iostream>

#include "lib/startup.hpp"

int main() { return bw::lib::run({}, std::cerr); }
