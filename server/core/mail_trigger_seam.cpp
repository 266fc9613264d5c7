#include "server/core/mail_trigger.h"

// Until the mail trigger lands, connections are closed unread by the caller.
int serveMailTrigger(int) {
    return 0;
}
