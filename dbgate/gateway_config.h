// The gateway configuration shared by the gateway child of zarvsvr
// ("./zarvdbgate.conf") and the gateway service ("zarvdbgate.ini"):
//
//   [Main]      Port      the TCP port
//   [DbDrivers] DBMS<n>   a DBMS name (up to 511 characters)
//               DllPath<n> its driver library (up to 1023 characters)
//
// Rows run from 1 to 199 and stop at the first number whose DBMS or DllPath
// is missing or empty. Each row is registered with registerGatewayDriver: a
// name already registered keeps its driver, a library that does not load is
// skipped.
#pragma once

// Reads one value; its length, 0 when the key is missing or empty.
using GateProfileReader = int (*)(const char* section, const char* key, char* buffer, int size,
                                  const char* file);

// Sets *port from [Main] Port when present and registers the rows. 1.
int readGatewayConfigRows(const char* file, GateProfileReader read, int* port);
