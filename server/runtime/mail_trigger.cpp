// The mail trigger port: programs on this machine queue a plain-text mail,
// or nudge the mail sending, with one command per connection. Nothing is
// ever sent back.
//
// The port carries no authentication, so the listener admits only this
// machine's addresses; here every read is bounded in time and size, and the
// header fields lose CR, LF and NUL so that a caller cannot add headers.
#include "server/runtime/mail_trigger.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <string>

#include "server/core/cgi_class.h"
#include "server/core/comm_class.h"
#include "server/core/base/log.h"
#include "server/core/settings/socket_settings.h"
#include "server/runtime/mail_compose.h"
#include "server/runtime/script_context.h"

namespace {

// Packets 2 to 8 of a "_SendEmail" command.
enum MailPacket { SENDER, TO, CC, SUBJECT, UNUSED_1, UNUSED_2, BODY, MAIL_PACKET_COUNT };

// Each read waits at most [Admin] SocketTimeout, so a silent peer cannot
// hold the thread.
void boundReads(int socket) {
    int seconds = socketSettings.SocketTimeout > 0 ? socketSettings.SocketTimeout : 20;
    timeval limit{};
    limit.tv_sec = seconds;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

bool readPacket(commClass& channel, int socket, std::string& out) {
    char* buffer = nullptr;
    int length = channel.ReadPkt(socket, &buffer, kCommSmallCap);
    if (length < 0)
        return false;
    out.assign(buffer, static_cast<size_t>(length));
    std::free(buffer);
    return true;
}

}  // namespace

std::string stripHeaderBreaks(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\0')
            clean += c;
    return clean;
}

int receiveMailRequest(int socket, commClass& channel) {
    CScriptContext context;
    // Not connected to any front end: page output that reaches it (an error
    // page of a failed commit) is dropped with it.
    cgiClass* request = new cgiClass();
    request->outputClosed = 1;
    context.output = request;

    std::string packets[MAIL_PACKET_COUNT];
    for (std::string& packet : packets)
        if (!readPacket(channel, socket, packet))
            return 0;
    for (int header : {SENDER, TO, CC, SUBJECT})
        packets[header] = stripHeaderBreaks(packets[header]);

    const char* sender = packets[SENDER].c_str();
    if (!startMailMessage(&context, request, sender, packets[TO].c_str(), packets[CC].c_str(),
                          sender, packets[SUBJECT].c_str(), 0, "", ""))
        return 0;
    // The body may hold any bytes but stops at a NUL, as a text does.
    if (!appendMailBody(&context, request, packets[BODY].c_str())) {
        discardMailMessage(&context, request);
        return 0;
    }
    return commitMailMessage(&context, request);
}

int serveMailTrigger(int socket) {
    boundReads(socket);
    commClass channel;
    std::string command;
    if (!readPacket(channel, socket, command))
        return 0;
    if (strcasecmp(command.c_str(), "_ActivateEmail") == 0) {
        add_log_file(0, LOG_LEVEL_ERROR,
                     "Email sending function was activated by external program\n");
    } else if (strcasecmp(command.c_str(), "_SendEmail") == 0) {
        add_log_file(0, LOG_LEVEL_ERROR, "Email sending request acquired\n");
        receiveMailRequest(socket, channel);
    }
    return 1;
}
