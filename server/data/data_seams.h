#pragma once
// The database layer's services that the configuration load and the server
// core call: the datasource record (server/data/datasource.h) and the two
// client-state stores, in files and in database tables.

#include "server/data/client_state.h"
#include "server/data/client_state_db_store.h"
#include "server/data/client_state_file_store.h"
#include "server/data/datasource.h"
