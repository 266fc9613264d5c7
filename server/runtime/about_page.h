// The built-in about page, the logo image and the debug footer after a page:
// three writers the page runner calls, each writing through the request
// object of the context.
#pragma once

#include <string>

class CScriptContext;
class cgiClass;

extern const char* const kLogoFileName;  // "zarvlogo.gif", in programDir

// The about page: versions of the server and of the front end, or only
// "About page is not accessible" when [Admin] EnableAboutPage is 0.
void writeAboutPage(CScriptContext* context);
// The logo reply: header block, then the bytes of programDir/zarvlogo.gif.
void sendLogoImage(CScriptContext* context);
// The debug blocks [Log] switches on, for clients [Log] EchoIP selects.
// Clock readings are threadCpuClock microseconds.
void writeDebugFooter(CScriptContext* context, long startClock, long endClock);

// The workers behind them, on a request object.
int writeAboutPageTo(cgiClass* request);
// 1 when the logo was sent, 0 when the file is missing (logged).
int sendLogoImageFrom(cgiClass* request, const char* directory);
// The line of the about page with the server's version, from the version
// text "<version> (<program>)", the system name and the compile number.
std::string serverVersionLine(const char* versionText, const char* osName,
                              const char* compileNumber);
// The line with the front end's version.
std::string clientVersionLine(const char* platform, int compileNumber);
