/*
 * Socket and FTP objects release their resource in their destructors. takeSocket and
 * closeConnection let callers take the resource out first, so it is not released twice.
 * asSocketObject and asFtpObject check the kind before the dynamic_cast.
 */
#include "server/objects/resource_objects.h"

#include "server/core/net_routines.h"

CZarvSocket::CZarvSocket(bool shared) : CZarvObject(OBJ_SOCKET, nullptr, shared) {}

CZarvSocket::~CZarvSocket() {
    if (m_socket >= 0)
        sockClose(&m_socket);
}

int CZarvSocket::takeSocket() {
    int socket = m_socket;
    // Leaving -1 behind keeps the destructor from closing a descriptor that has been handed over.
    m_socket = -1;
    return socket;
}

CZarvFtp::CZarvFtp(bool shared) : CZarvObject(OBJ_FTP, nullptr, shared) {}

CZarvFtp::~CZarvFtp() {
    closeConnection();
}

void CZarvFtp::closeConnection() {
    if (m_connection != nullptr && m_freeConnection != nullptr)
        m_freeConnection(m_connection);
    m_connection = nullptr;
}

CZarvSocket* asSocketObject(CZarvObject* object) {
    if (object == nullptr || object->kind() != OBJ_SOCKET)
        return nullptr;
    return dynamic_cast<CZarvSocket*>(object);
}

CZarvFtp* asFtpObject(CZarvObject* object) {
    if (object == nullptr || object->kind() != OBJ_FTP)
        return nullptr;
    return dynamic_cast<CZarvFtp*>(object);
}
