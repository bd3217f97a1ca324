// The firmware never ends, so its static objects are never destroyed on the chip; the system layer's
// destructor would refuse a layer that is still running. The tests leave the same way.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
