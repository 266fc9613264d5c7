// Fuzz target: the file store's files of client state (Lookup.dat,
// Client.dat, Sessions/Lookup.dat, Session.dat under [ClientVar] RootDir),
// read back by a server started on what an earlier one, an older version,
// a crash or another program left there. The input's first byte sets
// MapNameToDir (bit 0); then come the four files, each as a two-byte
// little-endian length and its bytes. The client "100000000001" (folder
// "c1" through Lookup.dat, or its id with MapNameToDir) and its session
// "s1" (folder "d1", or its name) are touched, listed, written back whole
// and read by a second store, which must list the same variables; then a
// maintenance run goes over what is there.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/vxstring.h"
#include "server/core/base/process_locks.h"
#include "server/core/settings/client_state_settings.h"
#include "server/data/client_state_file_store.h"
#include "tests/fuzz/fuzz_support.h"

namespace zarvfuzz::client_files {

inline time_t fixedClock() {
    return 1765800000;  // 15 December 2025: entries of any date are met
}

// The next part of the input: two length bytes and up to that many bytes.
inline std::string nextPart(const uint8_t*& data, size_t& size) {
    if (size < 2) {
        size = 0;
        return "";
    }
    size_t length = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
    data += 2;
    size -= 2;
    if (length > size)
        length = size;
    std::string part(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return part;
}

inline void writeFile(const std::string& folder, const char* name, const std::string& bytes) {
    for (size_t at = 0; (at = folder.find('/', at + 1)) != std::string::npos;)
        mkdir(folder.substr(0, at).c_str(), 0700);
    mkdir(folder.c_str(), 0700);
    writeScratchFile((folder.substr(scratchDir().size() + 1) + "/" + name).c_str(),
                     reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

const char kClient[] = "100000000001";
const char kSession[] = "s1";

// What a store reads of the client and its session: their variables.
inline std::string listing(clientStateClass& store) {
    int isNew = 0;
    store.touchReg(kClient, kSession, isNew, 30);
    vxstring client;
    vxstring session;
    vxstring names;
    store.printVarsText(kClient, nullptr, client);
    store.printVarsText(kClient, kSession, session);
    store.listVarNames(kClient, kSession, names);
    return std::string(client, static_cast<size_t>(client.length())) + "\n--\n" +
           std::string(session, static_cast<size_t>(session.length()));
}

inline int testOneInput(const uint8_t* data, size_t size) {
    static const bool ready = createProcessLocks();
    if (!ready || size == 0)
        return 0;
    clearScratch();
    const bool byName = (data[0] & 1) != 0;
    ++data;
    --size;
    const std::string root = scratchDir() + "/Client";
    const std::string clientDir = root + "/" + (byName ? kClient : "c1");
    const std::string sessionDir = clientDir + "/Sessions/" + (byName ? kSession : "d1");
    writeFile(root, "Lookup.dat", nextPart(data, size));
    writeFile(clientDir, "Client.dat", nextPart(data, size));
    writeFile(clientDir + "/Sessions", "Lookup.dat", nextPart(data, size));
    writeFile(sessionDir, "Session.dat", nextPart(data, size));

    const std::string savedRoot = clientStateSettings.RootDir;
    const int savedMap = clientStateSettings.MapNameToDir;
    clientStateSettings.RootDir = root;
    clientStateSettings.MapNameToDir = byName ? 1 : 0;
    setClientStateClock(fixedClock);
    std::string first;
    {
        clientStateClass store;
        store.loadNameMap();
        first = listing(store);
        store.flushVars(kClient, kSession);
    }
    {
        clientStateClass store;
        store.setCleanupPause([] {});
        store.loadNameMap();
        // What was read and written back reads the same.
        if (listing(store) != first)
            std::abort();
        store.cleanup();
    }
    setClientStateClock(nullptr);
    clientStateSettings.RootDir = savedRoot;
    clientStateSettings.MapNameToDir = savedMap;
    return 0;
}

}  // namespace zarvfuzz::client_files
