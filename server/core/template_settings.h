#pragma once
// The settings every page request reads on its way in: where its script
// lives (the template paths and extensions), which extensions are refused,
// what an untrusted script may do, and where a missing script sends the
// browser. They are copied out of serverConfig whenever the configuration is
// loaded and published as one record that is never changed afterwards, so a
// request reads them without the configuration mutex that every worker would
// otherwise queue on: a reload applies to the requests that look after it,
// and a lookup always sees one whole set, never half of an old and half of a
// new configuration.

#include <string>
#include <vector>

#include "server/core/settings/path_entries.h"

struct TemplateSettings {
    int EnableRelativePath = 0;
    std::string RedirectURLForNotFoundScript;
    ExtensionSet TmpExtension;
    ExtensionSet DeniedExtension;
    std::vector<std::string> TmpLogicalPath;  // parallel to TmpPhysicalPath
    std::vector<std::string> TmpPhysicalPath;
    std::vector<UntrustedScriptEntry> UntrustedScript;
};

// Copies those settings out of serverConfig and makes them the current
// record. The load calls it; so does whoever changes them in serverConfig
// by hand (tests). Readers are never blocked by it.
void publishTemplateSettings();

// The current record as this thread last took it, taken again when a newer
// one was published since. The reference stays valid until the same thread
// calls this again: read what is needed and let go before calling out.
const TemplateSettings& templateSettings();
