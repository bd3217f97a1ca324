// The firmware never ends, so its static objects are never destroyed on the chip; the system layer's
// destructor would refuse a layer that is still running. The tests leave the same way.
#include <stdio.h>
#include <unistd.h>

#include "run_tests.h"

int main(int argc, char** argv) {
    const int result = vexa_run_tests(argc, argv);
    fflush(stdout);
    fflush(stderr);
    _exit(result);
}
