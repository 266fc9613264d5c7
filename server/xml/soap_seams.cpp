/*
 * Records every fault text given to writeSoapFaultForError, a null text as an empty string, in one
 * process-wide list behind a mutex; recordedSoapFaults returns a copy, oldest first, and
 * clearRecordedSoapFaults empties it.
 */
#include "server/xml/soap_seams.h"

#include <mutex>

namespace {

std::mutex& faultsMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& faults() {
    static auto* list = new std::vector<std::string>;
    return *list;
}

}  // namespace

void writeSoapFaultForError(CScriptContext*, const char* faultText) {
    std::lock_guard<std::mutex> lock(faultsMutex());
    faults().push_back(faultText != nullptr ? faultText : "");
}

std::vector<std::string> recordedSoapFaults() {
    std::lock_guard<std::mutex> lock(faultsMutex());
    return faults();
}

void clearRecordedSoapFaults() {
    std::lock_guard<std::mutex> lock(faultsMutex());
    faults().clear();
}
