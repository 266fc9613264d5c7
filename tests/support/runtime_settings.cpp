/*
 * Fixtures that set process-wide settings for a test and put them back afterwards. Each
 * constructor copies the current values into a private Saved object and then writes the test
 * values. The destructor copies the saved values back, also undoing changes a test made in the
 * meantime to the other fields it saved. SiteSettings republishes the template settings after both
 * setting and restoring, so template code sees the same path values as the settings groups.
 */
#include "tests/support/runtime_settings.h"

#include "server/core/settings/host_settings.h"
#include "server/core/settings/log_settings.h"
#include "server/core/settings/path_settings.h"
#include "server/core/settings/script_settings.h"
#include "server/core/template_settings.h"

namespace zarvtest {

// Derives from the settings groups only to get their fields with the same names and types; only
// the fields copied below hold saved values.
struct RuntimeSettings::Saved : ScriptSettings, LogSettings, HostSettings {};

RuntimeSettings::RuntimeSettings() : saved_(std::make_unique<Saved>()) {
    saved_->ThrowExceptionForZarvError = scriptSettings.ThrowExceptionForZarvError;
    saved_->LogSendEmail = logSettings.LogSendEmail;
    saved_->AdminEmail = scriptSettings.AdminEmail;
    saved_->ShowSystemInformation = logSettings.ShowSystemInformation;
    // Address and domain are saved but not changed here, so a test may set them freely and the
    // destructor restores them.
    saved_->serverAddress = hostSettings.serverAddress;
    saved_->serverDomain = hostSettings.serverDomain;
    scriptSettings.ThrowExceptionForZarvError = 0;
    logSettings.LogSendEmail = 0;
    scriptSettings.AdminEmail.clear();
    logSettings.ShowSystemInformation = 0;
}

RuntimeSettings::~RuntimeSettings() {
    scriptSettings.ThrowExceptionForZarvError = saved_->ThrowExceptionForZarvError;
    logSettings.LogSendEmail = saved_->LogSendEmail;
    scriptSettings.AdminEmail = saved_->AdminEmail;
    logSettings.ShowSystemInformation = saved_->ShowSystemInformation;
    hostSettings.serverAddress = saved_->serverAddress;
    hostSettings.serverDomain = saved_->serverDomain;
}

struct SiteSettings::Saved : PathSettings, ScriptSettings, LogSettings {};

// FileIOPath, MaxScriptRecursion and EnableRelativePath are saved but left unchanged, so a test
// can change them while the object lives.
SiteSettings::SiteSettings(const std::string& site) : saved_(std::make_unique<Saved>()) {
    saved_->TmpLogicalPath = pathSettings.TmpLogicalPath;
    saved_->TmpPhysicalPath = pathSettings.TmpPhysicalPath;
    saved_->TmpExtension = pathSettings.TmpExtension;
    saved_->DeniedExtension = pathSettings.DeniedExtension;
    saved_->SendHttpOk = scriptSettings.SendHttpOk;
    saved_->EchoCheckScript = logSettings.EchoCheckScript;
    saved_->EchoIP = logSettings.EchoIP;
    saved_->FileIOPath = pathSettings.FileIOPath;
    saved_->MaxScriptRecursion = scriptSettings.MaxScriptRecursion;
    saved_->EnableRelativePath = scriptSettings.EnableRelativePath;
    pathSettings.TmpLogicalPath = {""};
    pathSettings.TmpPhysicalPath = {site};
    pathSettings.TmpExtension = {"kls"};
    pathSettings.DeniedExtension.clear();
    scriptSettings.SendHttpOk = 0;
    logSettings.EchoCheckScript = 0;
    logSettings.EchoIP.clear();
    // Republishing after the writes above lets the template settings pick up the site path and the
    // "kls" extension.
    publishTemplateSettings();
}

SiteSettings::~SiteSettings() {
    pathSettings.TmpLogicalPath = saved_->TmpLogicalPath;
    pathSettings.TmpPhysicalPath = saved_->TmpPhysicalPath;
    pathSettings.TmpExtension = saved_->TmpExtension;
    pathSettings.DeniedExtension = saved_->DeniedExtension;
    scriptSettings.SendHttpOk = saved_->SendHttpOk;
    logSettings.EchoCheckScript = saved_->EchoCheckScript;
    logSettings.EchoIP = saved_->EchoIP;
    pathSettings.FileIOPath = saved_->FileIOPath;
    scriptSettings.MaxScriptRecursion = saved_->MaxScriptRecursion;
    scriptSettings.EnableRelativePath = saved_->EnableRelativePath;
    // Republishing after the restore brings the template settings back in line with the old path
    // values.
    publishTemplateSettings();
}

// Replaces the whole [File IO] list with one writable entry. Nothing here puts it back; a
// SiteSettings alive around the call restores the old list when it is destroyed.
void useOnlyWritableFolder(const std::string& logical, const std::string& physical) {
    FileIOPathEntry entry;
    entry.logicalPath = logical;
    entry.physicalPath = physical;
    entry.writeAllowed = 1;
    pathSettings.FileIOPath = {entry};
}

}  // namespace zarvtest
