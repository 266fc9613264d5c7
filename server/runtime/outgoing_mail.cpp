/*
 * Holds the registered OutgoingMail maker in an atomic, so registering and making can run on
 * different threads; until a maker is set, newOutgoingMail yields null.
 */
#include "server/runtime/outgoing_mail.h"

#include <atomic>

namespace {

std::atomic<OutgoingMailMaker> outgoingMailMaker{nullptr};

}  // namespace

void setOutgoingMailMaker(OutgoingMailMaker maker) {
    outgoingMailMaker.store(maker);
}

OutgoingMail* newOutgoingMail() {
    OutgoingMailMaker maker = outgoingMailMaker.load();
    return maker != nullptr ? maker() : nullptr;
}
