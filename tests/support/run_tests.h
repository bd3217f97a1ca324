#pragma once

// The test programs' main: every case the filter selects, each in a process of its own when there is
// more than one (a developer running a program whole), or the one case in this process (as ctest runs
// it). Returns the exit status.
int vexa_run_tests(int argc, char** argv);
