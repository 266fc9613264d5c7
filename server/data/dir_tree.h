#pragma once
// Path and directory-tree operations shared by the client-state store, the
// directory tags and the start-up's account switch. Free functions without
// state.
//
// The tree walks never follow a symbolic link: a link met inside a tree is
// changed or removed itself, and what it points at is left alone. The tree
// may hold links a script or a visitor's folder put there, and chownTree runs
// as root at start-up, so following one would reach outside the tree.

#include <sys/types.h>

#include <string>

// Appends "/" and then part to path.
void appendPathPart(std::string& path, const char* part);

// Creates the directory and every missing parent with the given mode (the
// store's folders use 0700, the directory tags 0751). 1 when the directory
// exists afterwards, 0 after logging the prefix that could not be created.
int makeDirPath(const char* path, mode_t mode);

// Changes owner and group of every entry below path and of path itself;
// an id of -1 leaves that id alone. Failures are ignored.
void chownTree(const char* path, uid_t user, gid_t group);

// chownTree to the account (byUser non-zero) or the group of that name;
// nothing when the name is unknown.
void chownTreeTo(const char* path, int byUser, const char* name);

// Removes every entry below path and path itself. 1 when path is gone, 0
// after logging what could not be removed (what could be removed is gone).
int removeDirTree(const char* path);
