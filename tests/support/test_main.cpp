#include "run_tests.h"

int main(int argc, char** argv) {
    return vexa_run_tests(argc, argv);
}
