// The test variant's devices: the engine's mock cameras, microphones and
// screens in place of the machine's (unless BRINDLEWICK_TEST_REAL_DEVICES is
// set, for the test that shares the screen through the desktop portal), and a fixed position from
// the test's environment (BRINDLEWICK_TEST_POSITION, "latitude,longitude") in place of the system's
// location service. Never shipped.

#include <cstdio>
#include <cstdlib>

extern "C" bool brindlewick_test_mock_capture_devices() {
    return std::getenv("BRINDLEWICK_TEST_REAL_DEVICES") == nullptr;
}

extern "C" bool brindlewick_test_position(double* latitude, double* longitude) {
    const char* position = std::getenv("BRINDLEWICK_TEST_POSITION");
    return position && std::sscanf(position, "%lf,%lf", latitude, longitude) == 2;
}
