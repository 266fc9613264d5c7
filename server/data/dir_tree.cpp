/*
 * Builds and walks directory trees with POSIX calls and keeps no state between calls. makeDirPath
 * creates each missing prefix in turn. chownTree and removeDirTree recurse depth-first through the
 * directory iterator, and chownTreeTo resolves a name before handing off to chownTree. Each entry
 * is tested with lstat through isRealDirectory, so a link is treated as a leaf and only the link
 * itself is changed or removed. Failures are logged at level 3.
 */
#include "server/data/dir_tree.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "server/core/base/dir_iterator.h"
#include "server/core/base/log.h"

namespace {

// The directory iterator tells folders by stat, which reads a link to a
// folder as a folder; the walks decide by lstat instead.
bool isRealDirectory(const std::string& path) {
    // lstat reports a link as a link, so S_ISDIR holds only for a real directory; a missing path
    // also yields false.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const char* path) {
    return access(path, F_OK) == 0;
}

// Every creation failure in makeDirPath is logged this way, naming the exact prefix that failed.
void logCreateFailure(const char* path) {
    std::string text = "Error: Failed to create directory ";
    text += path;
    text += ". Please make sure that Zarvel has the permission to create directory there";
    add_module_log(3, "ClientVar", text.c_str());
}

}  // namespace

void appendPathPart(std::string& path, const char* part) {
    path += '/';
    if (part != nullptr)
        path += part;
}

int makeDirPath(const char* path, mode_t mode) {
    if (path == nullptr || *path == '\0')
        return 0;
    // An existing path returns at once, so the common case costs one access call.
    if (exists(path))
        return 1;
    std::string full = path;
    // The search starts at index 1 so the leading slash of an absolute path gives no empty prefix;
    // for /a/b/c the prefixes tried are /a and /a/b, and the full path comes after the loop.
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        const std::string prefix = full.substr(0, slash);
        // The loop stops at the first prefix that cannot be made; directories created before it
        // stay.
        if (!exists(prefix.c_str()) && mkdir(prefix.c_str(), mode) != 0) {
            logCreateFailure(prefix.c_str());
            return 0;
        }
    }
    // exists is checked again because with a trailing slash, as in /a/b/, the loop's last prefix
    // already created the directory itself.
    if (exists(path) || mkdir(path, mode) == 0)
        return 1;
    logCreateFailure(path);
    return 0;
}

void chownTree(const char* path, uid_t user, gid_t group) {
    if (path == nullptr)
        return;
    CDirIterator entries;
    // open is tried only on a real directory, so a link or a plain file goes straight to the
    // lchown of path below.
    if (isRealDirectory(path) && entries.open(path)) {
        vxstring name;
        while (entries.next(name) != 0) {
            std::string entryPath = path;
            appendPathPart(entryPath, name);
            // lchown changes a link's own owner, never its target's.
            lchown(entryPath.c_str(), user, group);
            if (isRealDirectory(entryPath))
                chownTree(entryPath.c_str(), user, group);
        }
    }
    // path itself is changed after all of its entries.
    lchown(path, user, group);
}

void chownTreeTo(const char* path, int byUser, const char* name) {
    if (path == nullptr || name == nullptr)
        return;
    // An id of -1 tells lchown to leave that id unchanged, so each call changes either the owner
    // or the group.
    uid_t user = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    if (byUser) {
        if (passwd* account = getpwnam(name))
            user = account->pw_uid;
    } else if (struct group* found = getgrnam(name)) {
        group = found->gr_gid;
    }
    // An unknown name leaves both ids at -1 and nothing is walked.
    if (user == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1))
        return;
    chownTree(path, user, group);
}

int removeDirTree(const char* path) {
    if (path == nullptr)
        return 0;
    // A path that is itself a link is not walked: rmdir then refuses it.
    CDirIterator entries;
    if (isRealDirectory(path) && entries.open(path)) {
        vxstring name;
        while (entries.next(name) != 0) {
            std::string entryPath = path;
            appendPathPart(entryPath, name);
            if (isRealDirectory(entryPath)) {
                // The result is not checked; an entry left inside the subdirectory makes the rmdir
                // of path below fail instead.
                removeDirTree(entryPath.c_str());
            } else if (std::remove(entryPath.c_str()) != 0) {
                // remove() on a link removes the link, never its target.
                std::string text =
                    "RemoveFile: Fail to remove file " + entryPath + " because it is used";
                add_module_log(3, nullptr, text.c_str());
            }
        }
    }
    // rmdir refuses a non-empty directory and a link, so anything left behind ends here with the
    // log and 0.
    if (rmdir(path) != 0) {
        std::string text = "RemoveDir: Fail to remove directory ";
        text += path;
        text += " because it is used";
        add_module_log(3, nullptr, text.c_str());
        return 0;
    }
    return 1;
}
