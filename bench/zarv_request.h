#pragma once
// A page requested from zarvsvr as a front end requests it, on a connection
// of its own: what the direct driver and the in-process page benchmark send.

#include <string>

#include "tests/support/fe_client.h"

namespace zarvbench {

// The request for a page: the CGI variables a web server passes for a GET
// of the page, and SCRIPT in the URL list (as the CGI program sends it).
zarvtest::FeRequest pageRequest(const std::string& page);

// Sends the request on the client's connection and reads the reply. True
// when a whole reply came (password accepted, "__EndReply" seen, nothing
// out of shape, no error status); *body gets the page without the flag
// byte and the header block, *why the reason otherwise.
bool exchangePage(zarvtest::FeClient& client, const std::string& page, std::string* body,
                  std::string* why);
// The same for a request made ready by the caller.
bool exchangePage(zarvtest::FeClient& client, const zarvtest::FeRequest& request, std::string* body,
                  std::string* why);

}  // namespace zarvbench
