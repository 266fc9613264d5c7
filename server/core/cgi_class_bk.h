#pragma once

#include <cstdio>

#include "server/core/cgi_class.h"

// The request object of runs without a front end (scheduled tasks,
// asynchronous subroutine calls): the page goes into outputFile without its
// header block, or nowhere when there is no file. It sends no packets.
class cgiClassBk : public cgiClass {
public:
    cgiClassBk();
    ~cgiClassBk() override;

    int writeToClient(const char* data, int length) override;

    FILE* outputFile = nullptr;  // opened and closed by the creator of the run
    int headerPassed = 0;
    char* pendingHeader = nullptr;

private:
    size_t pendingLength_ = 0;
};

// Capture sink that copies page output into a file it owns (closed through
// the counted closeFile when the sink is deleted).
class CSavedZarvOutputToFile : public CSavedZarvOutput {
public:
    explicit CSavedZarvOutputToFile(FILE* file);
    ~CSavedZarvOutputToFile() override;
    int writeBytes(const char* data, int length) override;
    int writeText(const char* text) override;

    FILE* file;
};

// Capture sink that collects page output in a text.
class CSavedZarvOutputToString : public CSavedZarvOutput {
public:
    CSavedZarvOutputToString() {}
    int writeBytes(const char* data, int length) override;
    int writeText(const char* text) override;
    void getText(vxstring& out) override;

    vxstring text;
};
