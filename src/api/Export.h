#pragma once
// Marks a function of the flat C interface: C linkage, default visibility.
// Which symbol version it carries is decided by include/ykReader.map.
#include "ykReader.h"

#define YK_EXPORT extern "C" __attribute__((visibility("default")))
