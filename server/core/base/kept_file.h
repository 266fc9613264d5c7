// A descriptor kept open on a path, with the identity of the file it is,
// for a file that must stay readable or writable when descriptors run
// short (the log, the message file): whether the path still names that
// file is asked with a stat, which needs no descriptor, so the file is
// opened anew only once it has been replaced, rotated or removed.
#pragma once

#include <sys/types.h>

#include <string>

// Nothing is closed when a KeptFile is destroyed: kept files live as long as
// the process, and a process that ends must not close the log under a
// thread still writing a line.
class KeptFile {
public:
    KeptFile() = default;
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    int fd() const { return fd_; }
    // Whether a file is kept and `path` names that very file now.
    bool isFileAt(const std::string& path) const;
    // Opens `path` and keeps it in place of the one kept. On failure the
    // one kept stays (errno says why) and false is returned.
    bool open(const std::string& path, int flags, mode_t mode = 0);
    void close();

private:
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};
