#include "server/core/base/file_utils.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "server/core/base/process_locks.h"

namespace {

// Files open through openFile; guarded by the file mutex. openFileSlotFreed
// wakes a waiting openFile when one of them is closed.
int openFileTotal = 0;

// The unique-name counter: 0 until first used.
std::atomic<unsigned> uniqueNameCounter{0};

// Seconds that the counter's start value is taken below the time, so that the
// hexadecimal names stay short.
constexpr time_t kCounterEpochOffset = 788400000;

// Names tried before makeUniqueName gives up on a folder full of them.
constexpr int kMaxNameAttempts = 100000;

constexpr int kRemoveAttempts = 31;

unsigned nextUniqueNameCounter() {
    unsigned current = uniqueNameCounter.load();
    for (;;) {
        unsigned next = current + 1;
        if (current == 0) {
            time_t now = time(nullptr);
            next =
                static_cast<unsigned>(now > kCounterEpochOffset ? now - kCounterEpochOffset : now);
        }
        if (uniqueNameCounter.compare_exchange_weak(current, next))
            return next;
    }
}

// Signalled when a file of openFile is closed; waited on with the file mutex.
ProcessCondition& openFileSlotFreed() {
    static ProcessCondition condition;
    static const bool ready = condition.init();
    (void)ready;
    return condition;
}

// Counts one more open file, waiting (in steps of one second; a close wakes
// the waiter at once) while the limit is reached. The slot is taken before
// the open, so a slow open (a FIFO, a network file) does not hold the file
// mutex while the limit still holds.
void takeOpenFileSlot() {
    std::lock_guard<ProcessMutex> hold(fileMutex);
    while (openFileTotal >= kMaxOpenFiles) {
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 1;
        openFileSlotFreed().waitUntil(fileMutex, deadline);
    }
    ++openFileTotal;
}

void releaseOpenFileSlot() {
    std::lock_guard<ProcessMutex> hold(fileMutex);
    if (openFileTotal > 0)
        --openFileTotal;
    openFileSlotFreed().signal();
}

std::string withCloseOnExec(const char* mode) {
    std::string result = mode;
    if (result.find('e') == std::string::npos)
        result += 'e';
    return result;
}

}  // namespace

FILE* openFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr)
        return nullptr;
    takeOpenFileSlot();
    FILE* file = std::fopen(path, withCloseOnExec(mode).c_str());
    if (file == nullptr)
        releaseOpenFileSlot();
    return file;
}

namespace {

// The open of openRegularFile, the slot already taken: open without waiting
// (a FIFO would wait for a writer), check the kind, then a stream. F_SETFL
// changes only the status flags (O_NONBLOCK is the one set here), not the
// access mode or close-on-exec.
FILE* openRegularStream(const char* path, struct stat& info) {
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    FILE* file = regular && fcntl(fd, F_SETFL, 0) == 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        // The caller tells a file it could not open from one of another kind.
        int error = regular ? errno : 0;
        close(fd);
        errno = error;
    }
    return file;
}

}  // namespace

FILE* openRegularFile(const char* path, struct stat& info) {
    if (path == nullptr)
        return nullptr;
    takeOpenFileSlot();
    FILE* file = openRegularStream(path, info);
    if (file == nullptr) {
        int error = errno;
        releaseOpenFileSlot();
        errno = error;
    }
    return file;
}

void closeFile(FILE* file) {
    if (file == nullptr)
        return;
    std::fclose(file);
    releaseOpenFileSlot();
}

int openFileCount() {
    std::lock_guard<ProcessMutex> hold(fileMutex);
    return openFileTotal;
}

int removeIfExists(const char* path) {
    struct stat info;
    if (path == nullptr || lstat(path, &info) != 0)
        return 0;
    return std::remove(path);
}

int removeFile(const char* path) {
    int result = removeIfExists(path);
    for (int attempt = 1; result != 0 && attempt < kRemoveAttempts; ++attempt) {
        sleep(1);
        result = removeIfExists(path);
    }
    return result;
}

int renameFile(const char* oldPath, const char* newPath) {
    std::lock_guard<ProcessMutex> hold(fileMutex);
    return std::rename(oldPath, newPath);
}

long fileTell(FILE* file) {
    return std::ftell(file);
}

std::size_t fileRead(void* buffer, std::size_t size, std::size_t count, FILE* file) {
    return std::fread(buffer, size, count, file);
}

std::size_t fileWrite(const void* buffer, std::size_t size, std::size_t count, FILE* file) {
    return std::fwrite(buffer, size, count, file);
}

int fileSeek(FILE* file, long offset, int whence) {
    return std::fseek(file, offset, whence);
}

int makeUniqueName(const char* folder, const char* prefix, std::string& out, int* fdOut) {
    if (fdOut != nullptr)
        *fdOut = -1;
    if (folder == nullptr || prefix == nullptr)
        return 0;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        char counterText[16];
        std::snprintf(counterText, sizeof counterText, "%x", nextUniqueNameCounter());
        std::string path = std::string(folder) + "/" + prefix + counterText;
        // O_EXCL refuses any existing name, a symbolic link included, so a
        // link planted under a predictable name is never followed.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return 0;
        }
        out = path;
        if (fdOut != nullptr) {
            *fdOut = fd;
        } else {
            close(fd);
        }
        return 1;
    }
    return 0;
}

int makeTempName(std::string& out, const char* folder, int* fdOut) {
    std::lock_guard<ProcessMutex> hold(fileMutex);
    return makeUniqueName(folder, "zarv", out, fdOut);
}

int makeTempDirName(std::string& out, const char* folder, mode_t mode) {
    if (folder == nullptr)
        return 0;
    std::lock_guard<ProcessMutex> hold(fileMutex);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        char counterText[16];
        std::snprintf(counterText, sizeof counterText, "%x", nextUniqueNameCounter());
        std::string path = std::string(folder) + "/zarv" + counterText;
        if (mkdir(path.c_str(), mode) == 0) {
            out = path;
            return 1;
        }
        if (errno != EEXIST)
            return 0;
    }
    return 0;
}

void appendBounded(char* buffer, std::size_t size, const char* text) {
    if (buffer == nullptr || text == nullptr || size == 0)
        return;
    std::size_t used = std::strlen(buffer);
    if (used + 1 >= size)
        return;
    std::size_t room = size - 1 - used;
    std::size_t length = std::strlen(text);
    if (length > room)
        length = room;
    std::memcpy(buffer + used, text, length);
    buffer[used + length] = '\0';
}

time_t lockedTime(time_t* out) {
    std::lock_guard<ProcessMutex> hold(hostLookupMutex);
    time_t now = time(nullptr);
    if (out != nullptr)
        *out = now;
    return now;
}

int utcTimeFields(time_t when, struct tm* out) {
    gmtime_r(&when, out);
    return 1;
}

void replaceChar(char* text, char c, char replacement) {
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text) {
        if (*text == c)
            *text = replacement;
    }
}

void trimPathSeparator(char* path) {
    if (path == nullptr)
        return;
    replaceChar(path, '\\', '/');
    std::size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '/')
        path[length - 1] = '\0';
}
