#include "vexa_sim.h"
