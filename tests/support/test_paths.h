// Where a test finds this checkout's sources and the programs of its build.
//
// Both folders are known only when CMake configures, and they differ from
// one checkout to the next. They reach the code through one generated header
// that test_paths.cpp alone includes, so that every other test object is the
// same in every checkout and a compiler cache shared between checkouts (CI
// builds each change in a fresh clone) can reuse it.
#pragma once

#include <string>

namespace zarvtest {

// The checkout's root folder ("<root>/tests/...", "<root>/demo/site").
std::string sourceDir();

// The folder of the built programs and the files shipped beside them.
std::string binDir();

}  // namespace zarvtest
