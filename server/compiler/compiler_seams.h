#pragma once
// The script cache's service that the configuration load calls when
// [Admin] CheckScriptTimestampForPurge changed at a reload.

// Copies the current CheckScriptTimestampForPurge into every cached script
// and, when it is 0, empties the failed-script set.
void applyTimestampCheckSetting();

// How many times it ran; read by tests until the script cache lands.
int applyTimestampCheckSettingCount();
