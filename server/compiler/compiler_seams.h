#pragma once
// The script cache's service that the configuration load calls when
// [Admin] CheckScriptTimestampForPurge changed at a reload.

// Copies the current CheckScriptTimestampForPurge into every cached script
// and, when it is 0, empties the failed-script set (script_cache.h). Takes
// scriptCacheMutex, and a compile under that mutex takes configMutex for the
// "/temp" folder: the caller must not hold configMutex.
void applyTimestampCheckSetting();

// How many times it ran, for the configuration's tests.
int applyTimestampCheckSettingCount();
