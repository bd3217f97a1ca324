// Channel StatusLights: host frames (one 12-byte command each when well formed) into the status light
// service as the link hands them over, then the frames the light renders meanwhile. The input is a
// sequence of frames, each a length byte and its bytes.
#include <cstdint>

#include "core/kernel.h"
#include "core/thread.h"
#include "fuzz_board.h"
#include "fuzz_link.h"
#include "status_lights.h"
#include "vexa_hal_pwm.h"
#include "vexa_hal_resources.h"
#include "vexa_sim.h"

namespace {

void bring_up() {
    vexa_sim::run_task([] {
        vexa_hal_pwm_init();
        fuzz::link_start();
        vexa_thread_start(vexa_thread_alloc_service("StatusLightsSrv", 1024, status_lights_srv, nullptr));
    });
    // The service opens its channel once it has seen the link Ok.
    vexa_sim::run_for(10);
}

}  // namespace

const fuzz::Target fuzz::target = {vexa_hal_resources_init_early, bring_up};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::take_log();
    fuzz::for_each_message({data, size}, [](std::span<const uint8_t> frame) {
        if (!fuzz::link_deliver(IntercomChannelIdStatusLights, frame))
            fuzz::fail("channel StatusLights is not open");
    });
    // Two frames of the slowest preset, so that whichever preset the input chose renders.
    vexa_delay_ms(1100);
    return 0;
}
