#pragma once

// Socket and name routines shared by the server core and the network
// clients.
//
// Sockets are passed as a pointer to the int that holds the descriptor.
// Time-outs are whole seconds; 0 means [Admin] SocketTimeout. Each wait gets
// the full time-out (it is not a total for the call). A receive that times
// out is not a failure: it returns true with the timed-out flag set. The
// routines report failure by their result only and leave logging to the
// caller. Every socket they create is close-on-exec, so commands run for
// scripts inherit none of them.
//
// Resolver calls run under the host-lookup mutex because the C library keeps
// their results in shared storage; the results are copied before the mutex
// is released. The socket routines take no lock: a socket is used by one
// thread at a time.

#include <netinet/in.h>

#include <string>
#include <vector>

#include "common/vxstring.h"

// A copy of the resolver's answer for one host.
struct HostInfo {
    vxstring officialName;
    std::vector<vxstring> aliases;
    int addressType = 0;                 // AF_INET, ...
    int addressLength = 0;               // bytes of each address
    std::vector<std::string> addresses;  // each addressLength raw bytes, network order
};

// Dotted text of an IPv4 address into `out` (at least 16 bytes).
void ipToText(struct in_addr address, char* out);

// Looks a host name up. True when found.
bool resolveHostName(const char* name, HostInfo* info);

// Looks an address up (bytes in network order). True when found.
bool resolveHostAddr(const void* address, int length, int type, HostInfo* info);

// When hostName (a buffer of at least 101 bytes) is empty it is filled with
// this host's name (gethostname, at most 100 bytes). True when the name
// resolves; `address` (at least 16 bytes) then holds the dotted text of its
// first address.
bool getLocalHostAddress(char* hostName, char* address);

// Connect-time-out value that leaves the connect unbounded (the default).
constexpr int kConnectNoTimeout = -1;

// Opens a TCP connection to host (dotted address or name) and port, with a
// 2048-byte send buffer. connectTimeout bounds the connect in seconds (0:
// [Admin] SocketTimeout); kConnectNoTimeout leaves it to the system. True
// with *sock set when connected; on failure no socket stays open and *sock
// is left as it was.
bool sockConnectTcp(const char* host, int port, int* sock, int connectTimeout = kConnectNoTimeout);

// Sends every write at once (TCP_NODELAY), for a line protocol whose
// commands each wait for their reply: a command written in several pieces
// would otherwise hold its last piece until the peer acknowledges the first,
// which a peer waiting for the rest delays (about 40 ms a command). False
// when the option cannot be set (the connection still works, only slower).
bool sockSendAtOnce(int sock);

// Receives until the peer pauses: waits up to the time-out for the first
// data, then takes 4096-byte pieces for as long as the next one follows
// within 150 microseconds, or until the peer closes. *buffer is malloc'ed
// (null when nothing came) and the caller frees it. False on a receive error
// (nothing is returned then).
bool sockRecvAll(int* sock, char** buffer, int timeout, int* length, int* timedOut);

// As sockRecvAll, and the buffer always holds a terminating zero after the
// data (an empty text when nothing came).
bool sockRecvAllText(int* sock, char** buffer, int timeout, int* length, int* timedOut);

// Receives up to count bytes into buffer, stopping early when the peer
// closes; *received tells how many came. Times out when no piece arrives
// within the time-out. False on a receive error.
bool sockRecvExact(int* sock, char* buffer, int count, int timeout, int* received, int* timedOut);

// As sockRecvExact with a buffer of count + 1 bytes; after each piece the
// bytes received so far are terminated. A count of 0 or less gives the empty
// text and true.
bool sockRecvExactText(int* sock, char* buffer, int count, int timeout, int* received,
                       int* timedOut);

// True when the whole text (without its terminating zero) was sent; before
// each send waits for writability up to the time-out.
bool sockSendText(int* sock, const char* text, int timeout);

// True when all bytes were sent, waiting as sockSendText.
bool sockSendBytes(int* sock, const void* bytes, int length, int timeout);

// Closes the descriptor held in *sock. Returns 1.
int sockClose(int* sock);

// Appends the standard base64 form of the bytes (alphabet A-Z a-z 0-9 + /,
// "=" padding, no line breaks) to out. Returns 1.
int base64Encode(const unsigned char* bytes, int length, vxstring& out);

// The base64 alphabet character for a value 0 to 63.
char base64Digit(int value);

// Base64 decoding works in groups of four characters. Each group decoder
// reads its characters and writes its bytes to `out`, returning how many it
// wrote: a whole group gives three bytes, a group ending in one padding
// character two, one ending in two padding characters one. "-" counts as
// padding as well as "=" (older encoders wrote it). A character outside the
// alphabet reads as 0 in the group decoders.
int base64Value(unsigned char c);  // 0..63, or -1 outside the alphabet
bool isBase64Padding(unsigned char c);
int decodeBase64Quad(const char* group, unsigned char* out);
int decodeBase64Tail3(const char* group, unsigned char* out);
int decodeBase64Tail2(const char* group, unsigned char* out);

// Appends the bytes of one strict base64 text to out: groups of four, a
// shorter last group decoded as if padded. False for a character outside the
// alphabet or data after the padding.
bool appendBase64(const unsigned char* text, size_t length, std::string& out);

// This host's fully qualified name from its address and host name: the host
// name itself when it holds a dot, else the word after the address in
// "/etc/hosts" when it contains the host name. True when one was found;
// otherwise out holds the host name, with "." and the domain of
// "/etc/resolv.conf" when that names one, and the result is false.
bool localDomainName(const char* address, const char* hostName, vxstring& out);

// localDomainName over the given hosts and resolver files (tests use their
// own fixtures).
bool localDomainNameFrom(const char* address, const char* hostName, const char* hostsPath,
                         const char* resolvConfPath, vxstring& out);

// Reads the file line by line; on the first line that holds `text`
// (case-sensitive, anywhere), skips the blanks and tabs after it and gives
// the characters up to the next blank, tab, CR, LF or the line's end. True
// when a line held the text.
bool findWordAfter(const char* path, const char* text, vxstring& out);
