#pragma once
// The script object module's start-up hook.

// Returns 1. Runs once at start-up, after TMP is set.
int initScriptObjects();
