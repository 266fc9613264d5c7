#pragma once
// Orders for the maps and sets of the configuration that are keyed by names
// compared without regard to case (ASCII letters).

#include <string>

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
// Maps keyed by names without regard to case keep their keys in descending
// order, like every other such map of the server.
struct CaseInsensitiveGreater {
    bool operator()(const std::string& a, const std::string& b) const;
};
