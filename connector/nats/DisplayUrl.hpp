// connector::nats::displayUrl: a server URL as it may be shown (logs, errors, a program's
// output), without the credentials it may carry.
//
//   connector::nats::displayUrl("nats://alice:secret@10.0.0.5:4222");  // "nats://10.0.0.5:4222"
//   connector::nats::displayUrl("tls://token@a:4222, nats://b:4222");
//   // "tls://a:4222,nats://b:4222"
//
// Every text of NatsLink and NatsListener that names their URL shows it this way.
//
// Thread-safety: a plain function without shared state.
#pragma once

#include <string>

#include "connector/Export.hpp"

namespace connector::nats {

// `url` with any "user@", "token@" or "user:password@" left out of each of its
// comma-separated entries, and the blanks around each entry left out too (entries joined
// by ','). Never blocks; throws only std::bad_alloc.
CONNECTOR_API std::string displayUrl(const std::string& url);

}  // namespace connector::nats
