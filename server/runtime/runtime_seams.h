#pragma once
// The script runtime's services that the configuration calls.

// Closes every library the native-library cache loaded and empties the cache,
// under the native-library mutex.
void unloadNativeLibraries();

// How many times unloadNativeLibraries ran; read by tests until the native
// library cache lands.
int unloadNativeLibrariesCount();
