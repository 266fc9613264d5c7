#pragma once
// The "/temp" folder of [File IO], where scripts, uploads and images put their
// temporary files. It lives above the base layer because it reads the
// configuration.

#include <string>

// The physical path of the [File IO] entry whose logical path is "/temp"
// (any case), under the configuration mutex; false when there is none.
bool getTempDir(std::string& out);
// A new temporary file (made by makeTempName) in the "/temp" directory:
// `physical` is its path, `logical` is "/Temp/" + its name. false when there
// is no "/temp" directory or no file could be created. `fdOut` as for makeTempName
// (file_utils.h).
bool makeTempFile(std::string& logical, std::string& physical, int* fdOut = nullptr);
