// The pgp of the cfx tests. Each run appends to the files of the folder
// $FAKE_PGP_RECORD: "argv" (each argument in brackets, one run a line),
// "stdin" (what it read, in brackets), "environ" (its environment) and
// "scan" (every file below $FAKE_PGP_SCAN while it ran, name and content).
// With "-o out" it writes "pgp(" + the input file's text + ")" into out.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

extern char** environ;

namespace {

std::string readAll(std::istream& in) {
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void append(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

void scan(const std::string& folder, std::string& out) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            scan(path, out);
        } else {
            std::ifstream in(path, std::ios::binary);
            out += path + "=[" + readAll(in) + "]\n";
        }
    }
    closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    const char* record = std::getenv("FAKE_PGP_RECORD");
    if (record == nullptr)
        return 2;
    std::string folder = record;
    std::string line;
    for (int i = 0; i < argc; ++i)
        line += "[" + std::string(argv[i]) + "]";
    append(folder + "/argv", line + "\n");
    append(folder + "/stdin", "[" + readAll(std::cin) + "]\n");
    std::string environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment += std::string(*entry) + "\n";
    append(folder + "/environ", environment);
    if (const char* root = std::getenv("FAKE_PGP_SCAN")) {
        std::string files;
        scan(root, files);
        append(folder + "/scan", files);
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != "-o")
            continue;
        // The input is the argument after the option, or the first one.
        std::string input = argv[1][0] == '-' ? argv[2] : argv[1];
        std::ifstream in(input, std::ios::binary);
        std::ofstream(argv[i + 1], std::ios::binary) << "pgp(" << readAll(in) << ")";
    }
    return 0;
}
