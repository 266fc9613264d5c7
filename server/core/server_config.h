#pragma once
// The process-wide configuration record, read from "zarvsvr.conf" at start-up
// and again at every reload. Each setting is a field named after its key and
// starts with the key's built-in default.
//
// Texts are empty when the key is absent: a key counts as present only when
// its value is not empty, so "absent" and "empty" mean the same everywhere.
// Scalar settings are read by every thread without a lock; the lists (the
// "/temp" lookup, template paths, datasources) are read under the
// configuration mutex, which a reload holds for its whole length.

#include <atomic>

#include "server/core/config_lifecycle.h"
#include "server/core/settings/admin_settings.h"
#include "server/core/settings/client_state_settings.h"
#include "server/core/settings/compiler_settings.h"
#include "server/core/settings/config_file.h"
#include "server/core/settings/custom_tag_settings.h"
#include "server/core/settings/database_settings.h"
#include "server/core/settings/front_end_settings.h"
#include "server/core/settings/host_settings.h"
#include "server/core/settings/java_settings.h"
#include "server/core/settings/kelrun_settings.h"
#include "server/core/settings/load_balance_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/core/settings/mail_settings.h"
#include "server/core/settings/path_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/core/settings/socket_settings.h"
#include "server/core/settings/ssl_settings.h"

// The record is made of one group of settings per reader, each in its own
// small header under server/core/settings/ with a reference to its part of
// serverConfig (logSettings, mailSettings, ...): code that reads a setting
// includes its group's header only, so a new key rebuilds the loader and that
// group's readers. The load, the reload and the tests that set up a whole
// configuration include this header; what is done with the record (its
// load, its freeing) is declared in config_lifecycle.h.
struct ServerConfig : FrontEndSettings,
                      JavaSettings,
                      SocketSettings,
                      ScriptSettings,
                      CompilerSettings,
                      AdminSettings,
                      LogSettings,
                      PathSettings,
                      KelRunSettings,
                      MailSettings,
                      DatabaseSettings,
                      SslSettings,
                      ClientStateSettings,
                      CustomTagSettings,
                      LoadBalanceSettings,
                      HostSettings {
    // Cleared before a load, set by the caller once the datasources are
    // connected; loadServerConfig does nothing while it is set. Read and set
    // through configurationReady (config_lifecycle.h).
    std::atomic<bool> configReady{false};
};

// The one configuration record of the process.
extern ServerConfig serverConfig;
