#pragma once
#define LOW_VALUE 1
