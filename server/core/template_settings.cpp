// Publication of the page settings: the record lives behind a shared_ptr
// swapped under a mutex of its own; each thread keeps its own reference and
// compares a generation number (one atomic read) to know when to take the
// new record, so the lock is taken once per thread and publication, not per
// request.

#include "server/core/template_settings.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "server/core/settings/log_settings.h"
#include "server/core/settings/path_settings.h"
#include "server/core/settings/script_settings.h"

namespace {

std::mutex publishedTemplateSettingsMutex;  // guards publishedTemplateSettings
std::shared_ptr<const TemplateSettings> publishedTemplateSettings =
    std::make_shared<const TemplateSettings>();
// Raised after every publication; 0 is never published, so a new thread's
// first look always takes the record.
std::atomic<unsigned long> templateSettingsGeneration{1};

struct ThreadTemplateSettings {
    unsigned long generation = 0;
    std::shared_ptr<const TemplateSettings> settings;
};

}  // namespace

void publishTemplateSettings() {
    auto record = std::make_shared<TemplateSettings>();
    record->EnableRelativePath = scriptSettings.EnableRelativePath;
    record->RedirectURLForNotFoundScript = logSettings.RedirectURLForNotFoundScript;
    record->TmpExtension = pathSettings.TmpExtension;
    record->DeniedExtension = pathSettings.DeniedExtension;
    record->TmpLogicalPath = pathSettings.TmpLogicalPath;
    record->TmpPhysicalPath = pathSettings.TmpPhysicalPath;
    record->UntrustedScript = pathSettings.UntrustedScript;
    std::lock_guard<std::mutex> guard(publishedTemplateSettingsMutex);
    publishedTemplateSettings = std::move(record);
    templateSettingsGeneration.fetch_add(1, std::memory_order_release);
}

const TemplateSettings& templateSettings() {
    thread_local ThreadTemplateSettings mine;
    unsigned long current = templateSettingsGeneration.load(std::memory_order_acquire);
    if (mine.generation != current) {
        std::lock_guard<std::mutex> guard(publishedTemplateSettingsMutex);
        mine.settings = publishedTemplateSettings;
        mine.generation = templateSettingsGeneration.load(std::memory_order_relaxed);
    }
    return *mine.settings;
}
