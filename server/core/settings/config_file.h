#pragma once
// Where the configuration and the message file are. serverDir is set from
// programDir on first use ("." when that is empty); configFilePath holds
// "zarvsvr.conf" until locateConfigFile runs.

#include <string>

extern std::string serverDir;
extern std::string configFilePath;

bool initServerDir();
bool locateConfigFile();
// The message file, serverDir + "/zarvmsg.conf".
bool getMessageFilePath(std::string& out);
