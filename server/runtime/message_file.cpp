#include "server/runtime/message_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "server/core/base/ini_file.h"
#include "server/core/base/kept_file.h"

namespace {

class KeptMessageFile {
public:
    // The file's bytes, read through the kept descriptor; false when the
    // path names no file or none could be opened.
    bool read(const std::string& path, std::string& bytes) {
        std::lock_guard<std::mutex> hold(keptFileMutex_);
        if (path != path_ || !kept_.isFileAt(path)) {
            struct stat named;
            if (stat(path.c_str(), &named) != 0) {
                // Removed: there are no messages, as when it was never there.
                closeLocked();
                return false;
            }
            reopenLocked(path);
        }
        return kept_.fd() >= 0 && readAllLocked(bytes);
    }

private:
    void closeLocked() {
        kept_.close();
        path_.clear();
    }

    // A file that cannot be opened for want of descriptors leaves the one
    // kept in place (the same path replaced: its texts are the latest there
    // are); any other failure means the file is not readable.
    void reopenLocked(const std::string& path) {
        if (kept_.open(path, O_RDONLY)) {
            path_ = path;
            return;
        }
        bool shortOfDescriptors = errno == EMFILE || errno == ENFILE;
        if (!shortOfDescriptors || path != path_)
            closeLocked();
    }

    // From the start of the file, under a shared lock as every reader of
    // an INI file takes one.
    bool readAllLocked(std::string& bytes) {
        const int fd = kept_.fd();
        if (!readLockWait(fd))
            return false;
        bytes.clear();
        char piece[8192];
        for (off_t at = 0;;) {
            ssize_t n = pread(fd, piece, sizeof piece, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes.append(piece, static_cast<size_t>(n));
            at += n;
        }
        unlockRegion(fd);
        return true;
    }

    // Guards everything below.
    std::mutex keptFileMutex_;
    KeptFile kept_;
    std::string path_;
};

KeptMessageFile& keptMessageFile() {
    // Never destroyed: an error page may be written while the process exits.
    static KeptMessageFile* kept = new KeptMessageFile;
    return *kept;
}

}  // namespace

void openMessageFile(const std::string& path) {
    std::string bytes;
    keptMessageFile().read(path, bytes);
}

bool readMessageFileKey(const std::string& path, const char* key, int limit, vxstring& out) {
    out.clear();
    std::string bytes;
    if (!keptMessageFile().read(path, bytes))
        return false;
    // A byte no configured text holds tells an absent key from an empty one.
    static const char kAbsent[] = "\x01\x02";
    std::vector<char> buffer(static_cast<size_t>(limit) + 1, '\0');
    getIniValueFromText(bytes, "ErrorMsg", key, kAbsent, buffer.data(), limit + 1);
    if (std::string(buffer.data()) == kAbsent)
        return false;
    out = buffer.data();
    return true;
}
