// The compressed-directory port: one request (a length byte and a user name), one answer (the
// zlib-compressed directory text), then the connection closes.
#pragma once

#include "info/AdminStore.h"

namespace qorsim {

// Serves one connection and closes fd.
void ServeDirectory(int fd, const AdminStore& store, int stopFd);

}  // namespace qorsim
