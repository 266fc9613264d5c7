/*
 * Keeps one descriptor together with the device and inode it was opened on, so that a stat of the
 * path, which needs no descriptor, tells whether the path still names that file.
 */
#include "server/core/base/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool KeptFile::isFileAt(const std::string& path) const {
    struct stat named;
    return fd_ >= 0 && stat(path.c_str(), &named) == 0 && named.st_dev == dev_ &&
           named.st_ino == ino_;
}

bool KeptFile::open(const std::string& path, int flags, mode_t mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        // The close below may change errno, so the cause from fstat is saved and restored for the
        // caller.
        int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    close();
    fd_ = fd;
    dev_ = opened.st_dev;
    ino_ = opened.st_ino;
    return true;
}

void KeptFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
