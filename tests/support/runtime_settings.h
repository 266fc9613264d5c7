// The settings the runtime tests' fixtures (tests/runtime/runtime_kit.h) set
// to known values and put back afterwards. They are kept in a compiled file
// of their own so that the kit, shared by some forty tests, includes no
// settings group: a new key then recompiles only the tests that read its
// group.
#pragma once

#include <memory>
#include <string>

namespace zarvtest {

// What every runtime test starts from: a script error raises no exception,
// the log sends no mail, no administrator address, no system information on
// the error page. The constructor saves these and the server's own address
// and name, and sets them; the destructor puts them back.
class RuntimeSettings {
public:
    RuntimeSettings();
    ~RuntimeSettings();
    RuntimeSettings(const RuntimeSettings&) = delete;
    RuntimeSettings& operator=(const RuntimeSettings&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// What a test over a site of script files adds: the template path "" maps
// to the site folder, scripts end in ".kls", no extension is denied, the
// HTTP status line and the debug echo are off; the "/temp" folders, the
// nesting depth and relative paths are put back too. The template settings
// are published both ways.
class SiteSettings {
public:
    explicit SiteSettings(const std::string& site);
    ~SiteSettings();
    SiteSettings(const SiteSettings&) = delete;
    SiteSettings& operator=(const SiteSettings&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

// Makes `physical` the only [File IO] folder, writable, under the logical
// path `logical`.
void useOnlyWritableFolder(const std::string& logical, const std::string& physical);

}  // namespace zarvtest
