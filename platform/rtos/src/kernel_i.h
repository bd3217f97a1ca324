// Internal interfaces shared by the simulated core and the kernel.
#pragma once

// Marks the calling host thread as one of the core's (firmware context outside host scopes).
void vexa_sim_context_mark_core_thread();
