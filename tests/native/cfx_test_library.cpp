// A CFX tag library of the cfx tests, built only against the public header
// include/zarvel_cfx.h and never linked with the server. Its procedures
// report what the host answered on the page.
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "zarvel_cfx.h"

namespace {

void line(CCFXRequest* request, const std::string& label, const std::string& value) {
    request->Write((label + "=" + value + ";").c_str());
}

// Not std::to_string: its digit table is a unique symbol, and glibc never
// unloads a library that defines one, while a test needs this one unloaded.
std::string number(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

}  // namespace

// The default procedure: attributes, a query, a variable, settings.
extern "C" void ProcessTagRequest(CCFXRequest* request) {
    line(request, "in", request->GetAttribute("In"));
    line(request, "absent", request->GetAttribute("nothere"));
    line(request, "exists", request->AttributeExists("nothere") ? "yes" : "no");
    CCFXStringSet* names = request->GetAttributeList();
    names = request->GetAttributeList();  // the first set is replaced
    line(request, "count", number(names->GetCount()));
    line(request, "index", number(names->GetIndexForString("IN")));
    line(request, "outside", std::string(names->GetString(0)) + names->GetString(99));

    CCFXStringSet* columns = request->CreateStringSet();
    columns->AddString("A");
    columns->AddString("B");
    CCFXQuery* query = request->AddQuery("q", columns);
    if (query != nullptr) {
        line(request, "addrow", number(query->AddRow()));
        query->SetData(1, 2, "v");
        query->SetData(0, 1, "never");
        line(request, "data", query->GetData(1, 2));
        line(request, "row2", query->GetData(2, 1));
        line(request, "col3", query->GetData(1, 3));
        line(request, "cols",
             std::string(query->GetColumns()->GetString(1)) + query->GetColumns()->GetString(2));
        query->SetQueryString("built by a tag");
        query->SetTotalTime(5);
    }
    CCFXQuery* again = request->GetQuery();  // the Query attribute names a variable
    line(request, "getquery", again == nullptr ? "null" : again->GetName());
    request->SetVariable("fromtag", "set");
    line(request, "setting", request->GetSetting("Key"));
    line(request, "debug", request->Debug() ? "on" : "off");
    request->WriteDebug("never shown");
    static int data;
    request->SetCustomData(&data);
    line(request, "custom", request->GetCustomData() == &data ? "kept" : "lost");
}

// Changes the byref attribute "out" through SetVariable of its name.
extern "C" void setOut(CCFXRequest* request) {
    request->SetVariable(request->GetAttribute("target"), "changed by cfx");
    request->Write(request->GetAttribute("value"));
}

extern "C" void throwCfx(CCFXRequest* request) {
    request->ThrowException("err", "diag");
}

extern "C" void throwStd(CCFXRequest*) {
    throw std::runtime_error("not a CFX exception");
}

// A host call that meets a script error (the attribute "bad" refers to a
// variable that is not there), then a marker file written.
extern "C" void hostError(CCFXRequest* request) {
    std::string marker = request->GetAttribute("marker");
    request->GetAttribute("bad");
    if (FILE* file = std::fopen(marker.c_str(), "w")) {
        std::fputs("ran to the end\n", file);
        std::fclose(file);
    }
}

// The custom tag kel_cfxblock: creates the file "<gate>.entered" (the
// attribute "gate" names the path), then waits, running in the library,
// until the file "<gate>.go" appears (at most a minute), and writes "back in
// the library". A test acts on the host meanwhile.
extern "C" void blockUntilLetGo(CCFXRequest* request) {
    std::string gate = request->GetAttribute("gate");
    if (FILE* file = std::fopen((gate + ".entered").c_str(), "w"))
        std::fclose(file);
    std::string go = gate + ".go";
    for (int waited = 0; waited < 6000 && access(go.c_str(), F_OK) != 0; ++waited)
        usleep(10000);
    request->Write("back in the library");
}
