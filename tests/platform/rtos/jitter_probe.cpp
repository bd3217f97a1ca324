// Three tasks of one priority take turns on a counter, each reading it, passing a switch point and
// writing it back: a lost update whenever another of them runs in between. Prints the order in which
// they ran and the count: "order=aabc... count=N". jitter_test runs it with and without seeds; with the
// argument "plain" it turns jitter off once the scheduler has started.
#include <cstdio>
#include <string>

#include "task.h"
#include "vexa_sim.h"

int main(int argc, char** argv) {
    constexpr int kRounds = 40;
    vexa_sim::power_on();
    vexa_sim::start_scheduler();
    if (argc > 1 && std::string(argv[1]) == "plain") vexa_sim::without_jitter();
    std::string order;
    int count = 0;
    int finished = 0;
    for (char name : std::string("abc")) {
        vexa_sim::spawn(
            std::string(1, name).c_str(),
            [&, name] {
                for (int round = 0; round < kRounds; round++) {
                    order += name;
                    const int seen = count;
                    xTaskGetTickCount();
                    count = seen + 1;
                }
                finished++;
            },
            10);
    }
    vexa_sim::run_until([&] { return finished == 3; }, 1000);
    std::printf("order=%s count=%d\n", order.c_str(), count);
    return finished == 3 ? 0 : 1;
}
