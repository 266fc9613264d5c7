// What the cfx tests share: a site run in process with [KelRun] and the
// "/temp" folder set up (put back afterwards), and where the material of
// tests/native lies in the build.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "server/core/settings/custom_tag_settings.h"
#include "server/core/settings/kelrun_settings.h"
#include "server/core/settings/path_settings.h"
#include "server/core/template_settings.h"
#include "tests/runtime/runtime_kit.h"

namespace cfx_kit {

// build/tests/native: the fake pgp's folder and the test libraries.
inline std::string nativeDir() {
    return zarvtest::binDir() + "/../tests/native";
}

// Every file and folder below `folder`, relative to it.
inline void listTree(const std::string& folder, const std::string& prefix,
                     std::vector<std::string>& out) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        out.push_back(prefix + name);
        if (entry->d_type == DT_DIR)
            listTree(folder + "/" + name, prefix + name + "/", out);
    }
    closedir(dir);
}
inline std::vector<std::string> treeOf(const std::string& folder) {
    std::vector<std::string> out;
    listTree(folder, "", out);
    return out;
}

class CfxSiteTest : public runtime_kit::SiteRuntimeTest {
protected:
    void SetUp() override {
        SiteRuntimeTest::SetUp();
        saved_.KelRunEnabled = kelRunSettings.KelRunEnabled;
        saved_.KelRunPassword = kelRunSettings.KelRunPassword;
        saved_.KelDllEnabled = kelRunSettings.KelDllEnabled;
        saved_.KelDllPassword = kelRunSettings.KelDllPassword;
        saved_.customTags = customTagSettings.customTags;
        saved_.UntrustedScript = pathSettings.UntrustedScript;
        kelRunSettings.KelRunEnabled = 1;
        kelRunSettings.KelRunPassword.clear();
        kelRunSettings.KelDllEnabled = 1;
        kelRunSettings.KelDllPassword.clear();
        setLogLevel(1);
        temp_ = useWritableFolder("/temp");
    }
    void TearDown() override {
        kelRunSettings.KelRunEnabled = saved_.KelRunEnabled;
        kelRunSettings.KelRunPassword = saved_.KelRunPassword;
        kelRunSettings.KelDllEnabled = saved_.KelDllEnabled;
        kelRunSettings.KelDllPassword = saved_.KelDllPassword;
        customTagSettings.customTags = saved_.customTags;
        pathSettings.UntrustedScript = saved_.UntrustedScript;
        SiteRuntimeTest::TearDown();
    }

    // Runs the page text as "/page.kls" with the URL variables given.
    std::string run(const std::string& text,
                    const std::vector<std::pair<std::string, std::string>>& url = {}) {
        // Each run compiles anew: a page rewritten within the same second
        // would otherwise be served from the script cache.
        context_.reset();
        clearScriptCache();
        publishTemplateSettings();  // the script rights the test set
        writeSiteFile("page.kls", text);
        context_ = newRoot();
        context_->output->cgiVars[vxstring("REMOTE_ADDR")] = "10.1.2.3";
        context_->output->urlVars[vxstring("SCRIPT")] = "/page.kls";
        for (const auto& pair : url)
            context_->output->urlVars[vxstring(pair.first.c_str())] = pair.second.c_str();
        runScriptRequest(context_.get());
        return pageOf(*context_).page;
    }
    std::string value(const char* expression) {
        return runtime_kit::evalText(*context_, expression);
    }
    std::string errorCode() { return errorField(*context_, "ERRORCODE"); }

    std::string temp_;  // the physical "/temp" folder

private:
    struct Saved : KelRunSettings, CustomTagSettings, PathSettings {};
    Saved saved_;
};

}  // namespace cfx_kit
