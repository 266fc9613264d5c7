/*
 * Makes the HTTPS test certificates with openssl once a day into a cache under the build tree,
 * then copies them into each test's folder. One Recipe, the files to write and the commands to
 * run, serves twice: make() runs it for a folder, and entryName() digests it to name the cache
 * entry. cachedEntry() builds an entry in a temporary folder and renames it into place.
 */
#include "tests/support/test_certificates.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

#include "tests/support/lighttpd_site.h"
#include "tests/support/test_paths.h"

namespace zarvtest {

namespace {

namespace fs = std::filesystem;

// What makes the certificates: the files to write and the openssl commands,
// in order, for a given folder.
struct Recipe {
    std::vector<std::pair<std::string, std::string>> files;  // path, content
    std::vector<std::vector<std::string>> commands;
};

void addCa(Recipe& recipe, const std::string& base, const std::string& subject) {
    recipe.commands.push_back({"openssl",
                               "req",
                               "-x509",
                               "-newkey",
                               "ec",
                               "-pkeyopt",
                               "ec_paramgen_curve:prime256v1",
                               "-nodes",
                               "-days",
                               "2",
                               "-subj",
                               subject,
                               "-keyout",
                               base + ".key",
                               "-out",
                               base + ".pem",
                               "-addext",
                               "basicConstraints=critical,CA:TRUE",
                               "-addext",
                               "keyUsage=critical,keyCertSign,cRLSign"});
}

void addLeaf(Recipe& recipe, const std::string& folder, const std::string& name,
             const std::string& ca, const std::string& commonName, const std::string& altNames) {
    std::string base = folder + "/" + name;
    std::string extensions = base + ".ext";
    // The extension file must be written before the signing command below, which reads it with
    // -extfile; it marks the leaf as a server certificate, not a CA.
    recipe.files.push_back(
        {extensions, "subjectAltName=" + altNames +
                         "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"});
    recipe.commands.push_back(
        {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-subj", "/CN=" + commonName, "-keyout", base + ".key", "-out", base + ".csr"});
    recipe.commands.push_back({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem",
                               "-CAkey", ca + ".key", "-CAcreateserial", "-days", "2", "-extfile",
                               extensions, "-out", base + ".pem"});
}

Recipe recipeFor(const std::string& folder) {
    Recipe recipe;
    std::string ca = folder + "/test-ca";
    std::string stranger = folder + "/unknown-ca";
    addCa(recipe, ca, "/CN=Zarvel Test CA");
    addCa(recipe, stranger, "/CN=Unknown CA");
    addLeaf(recipe, folder, "localhost", ca, "localhost", "DNS:localhost,IP:127.0.0.1");
    addLeaf(recipe, folder, "other", ca, "other.example", "DNS:other.example");
    // stranger has the same names as localhost but the unknown CA as its issuer.
    addLeaf(recipe, folder, "stranger", stranger, "localhost", "DNS:localhost,IP:127.0.0.1");
    return recipe;
}

// Writes all files before running any command, and stops at the first failure, with *why naming
// the file or the full openssl command line.
bool make(const std::string& folder, std::string* why) {
    Recipe recipe = recipeFor(folder);
    for (const auto& file : recipe.files) {
        std::ofstream out(file.first);
        out << file.second;
        if (!out) {
            *why = "cannot write " + file.first;
            return false;
        }
    }
    for (const std::vector<std::string>& argv : recipe.commands) {
        // code starts at -1, so a step counts as passed only when runCommand stores 0 in it.
        int code = -1;
        runCommand(argv, &code);
        if (code != 0) {
            *why = "openssl failed:";
            for (const std::string& word : argv)
                *why += " " + word;
            return false;
        }
    }
    return true;
}

long today() {
    // Whole days since the Unix epoch in UTC, one more each midnight UTC.
    return static_cast<long>(std::time(nullptr) / 86400);
}

// The cache entry's name: the day it was made and a digest of the recipe,
// so a changed recipe never meets certificates made by the old one.
std::string entryName(long day) {
    std::string text;
    // Built for the folder "@" so that the digest rests on the files and commands alone, not on
    // where they are made.
    Recipe recipe = recipeFor("@");
    for (const auto& file : recipe.files)
        text += file.first + "=" + file.second + "\n";
    for (const auto& argv : recipe.commands)
        for (const std::string& word : argv)
            text += word + "\n";
    char digest[32];
    std::snprintf(digest, sizeof digest, "%016zx", std::hash<std::string>()(text));
    return std::to_string(day) + "-" + digest;
}

// Entries of earlier days: their certificates (valid two days) have expired
// or soon will; yesterday's may still be read by a test that began then.
void removeOldEntries(const fs::path& cache, long day) {
    std::error_code error;
    for (fs::directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        char* rest = nullptr;
        // Names without a leading number are skipped. For day 20000, "19998-..." is removed and
        // "19999-..." kept, and leftover ".new-" folders are treated the same way.
        long made = std::strtol(name.c_str(), &rest, 10);
        if (rest != name.c_str() && made < day - 1) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// The cache entry of today, made by the first test that asks: in a folder
// of its own, renamed into place, so a test running at the same time sees
// all of it or none. Several may make one at once; one wins the rename.
bool cachedEntry(fs::path* entry, std::string* why) {
    fs::path cache = fs::path(binDir()) / ".." / "test-certificates";
    long day = today();
    *entry = cache / entryName(day);
    std::error_code error;
    // stranger.pem is the last file the recipe makes, so its presence means the entry is complete.
    if (fs::exists(*entry / "stranger.pem", error))
        return true;
    fs::create_directories(cache, error);
    // mkdtemp fills in the XXXXXX and creates a folder of that unique name, so two makers never
    // share one.
    std::string pattern = (cache / (entry->filename().string() + ".new-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        *why = "cannot make a folder in " + cache.string();
        return false;
    }
    bool made = make(pattern, why);
    // Renaming a folder onto an existing non-empty one fails. A maker that lost the race therefore
    // removes its own copy and returns true only if the winner's entry is there.
    if (made && std::rename(pattern.c_str(), entry->c_str()) == 0) {
        removeOldEntries(cache, day);
        return true;
    }
    fs::remove_all(pattern, error);
    return made && fs::exists(*entry / "stranger.pem", error);
}

}  // namespace

std::string TestCertificates::keyOf(const std::string& certificate) {
    // Drops the last four characters, the ".pem": "/x/localhost.pem" gives "/x/localhost.key".
    return certificate.substr(0, certificate.size() - 4) + ".key";
}

bool makeTestCertificates(const std::string& folder, TestCertificates* out, std::string* why) {
    fs::path entry;
    if (!cachedEntry(&entry, why))
        return false;
    // Only .pem and .key are copied; the .ext, .csr and serial files stay in the cache. Copies
    // overwrite what the folder already holds.
    for (const char* name : {"test-ca", "unknown-ca", "localhost", "other", "stranger"}) {
        for (const char* ending : {".pem", ".key"}) {
            std::error_code error;
            std::string file = std::string(name) + ending;
            fs::copy_file(entry / file, fs::path(folder) / file,
                          fs::copy_options::overwrite_existing, error);
            if (error) {
                *why = "cannot copy " + (entry / file).string() + ": " + error.message();
                return false;
            }
        }
    }
    std::string ca = folder + "/test-ca";
    out->folder = folder;
    out->caFile = ca + ".pem";
    out->localhost = folder + "/localhost.pem";
    out->otherName = folder + "/other.pem";
    // The unknown-CA certificate is stranger.pem; its issuer, unknown-ca.pem, is copied but has no
    // field here.
    out->unknownCa = folder + "/stranger.pem";
    return true;
}

}  // namespace zarvtest
