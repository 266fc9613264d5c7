// The parse helpers of the compiler tests now live in parse_test_helpers.h;
// this name stays only until the last test including it has moved over.
#pragma once

#include "tests/compiler/parse_test_helpers.h"
