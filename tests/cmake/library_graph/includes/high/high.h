#pragma once
#include "low.h"
#define HIGH_VALUE (LOW_VALUE + 1)
