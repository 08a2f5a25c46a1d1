// connector::nats::NatsConnectionOptions: where a NatsLink or NatsListener connects and
// how its connection rides out a lost server. Both options structs derive from it.
//
//   connector::nats::NatsLinkOptions options;              // a NatsConnectionOptions too
//   options.url = "nats://10.0.0.5:4222";
//   options.reconnectWait = std::chrono::milliseconds(250);
//
//   options.url = "tls://alice:secret@nats.example:4222";   // TLS, user and password
//   options.caFile = "/etc/shop/nats-ca.pem";                 // the authority to trust
//
//   options.url = "nats://10.0.0.5:4222, nats://10.0.0.6:4222";  // seeds of a cluster
//   options.initialConnectWait = std::chrono::seconds(30);        // may start first
//
// The connection is nats.c's: it reconnects by itself after losing the server (to any
// server of the list, or of the cluster the servers announce), renews its
// subscriptions, and holds what is published meanwhile in a buffer (see
// reconnectBufferBytes) that it sends once reconnected.
//
// Thread-safety: a plain value, copied into the link or listener at construction.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace connector::nats {

struct NatsConnectionOptions {
  // The server to connect to: "nats://host:port" (port 4222 when omitted), or a list of
  // servers separated by ',' with or without blanks around each ("nats://a:4222,
  // nats://b:4222"), e.g. the seed servers of a cluster. The connection goes to any
  // listed server that answers, tried in a random order (which spreads the clients over
  // the list); after losing it, nats.c reconnects to any server of the list or of the
  // cluster the servers announce. An empty entry (",,", a trailing ',') is refused.
  // Credentials go in each entry, and nats.c sends them when the server asks:
  // "nats://TOKEN@host:port" for a server that accepts a token,
  // "nats://USER:PASSWORD@host:port" for one that accepts users; a server the cluster
  // announced gets those of a listed one. "tls://host:port" connects over TLS only (a
  // server that does not offer it is refused); one "tls://" entry asks every server of
  // the list for TLS, as caFile does. A "nats://" URL turns to TLS when the server
  // requires it. Over TLS the server's certificate must chain to an authority of caFile
  // (the system's store without one) and name the URL's host. Texts that name the URL
  // (errors, the programs' output) show it as displayUrl does, without the credentials;
  // no text ever holds a token or password.
  std::string url = "nats://127.0.0.1:4222";
  // A PEM file with the certificates of the authorities that may sign the server's
  // certificate; empty (the default): the system's store. When set, the connection is
  // TLS only, whatever the URL's scheme. Read once, at construction: a file that does
  // not load fails it with std::runtime_error "<class> cannot load the CA file '<file>':
  // <cause>".
  std::string caFile;
  // The name the server shows for this connection (its monitoring pages); empty: the
  // class's own name ("connector NatsLink", "connector NatsListener").
  std::string name;
  // How long one attempt to (re)connect to one server may take, TCP connect, TLS
  // handshake and the server's first answer together; past it the attempt fails (the
  // next server of the list is tried; a reconnect tries again after reconnectWait).
  // Positive.
  std::chrono::milliseconds connectTimeout{2000};
  // How long the constructor keeps trying when no server of the list answers at first,
  // e.g. a service started together with its server. 0 (the default): not at all, the
  // constructor fails at once with "<class> cannot connect to <url>: No server available
  // for connection". Positive: nats.c retries the failed first connect every
  // reconnectWait (at most maxReconnects times) until a server answers, and the
  // constructor fails with that same text when the wait runs out. A server that
  // answers and refuses (credentials, TLS) is not waited for: that fails at once, as
  // without a wait. Not negative.
  std::chrono::milliseconds initialConnectWait{0};
  // Called once, on the constructing thread, when the first attempt found no server and
  // the constructor begins to wait (initialConnectWait positive), with the URL as
  // displayUrl shows it; e.g. a program prints "waiting for the NATS server at <url>".
  // Empty (the default): nothing is called. An exception it throws fails the
  // constructor with that exception.
  std::function<void(const std::string& url)> onConnectWait;
  // How many times to try reconnecting after losing the server before the connection
  // closes for good; negative: forever. Once closed, a link fails every request with
  // "connection closed" and a listener receives nothing more.
  int maxReconnects = -1;
  // Pause between two reconnect attempts to the same server. Positive.
  std::chrono::milliseconds reconnectWait{500};
  // Bytes published while reconnecting (requests, answers) that are held and sent once
  // reconnected; a publish that does not fit fails at once. At least 1.
  std::size_t reconnectBufferBytes = std::size_t{8} << 20;
  // Interval of the client's PINGs to the server; after two without a PONG the
  // connection counts as lost (and reconnects). So a server that stopped answering
  // without closing the socket is noticed within about three intervals. Positive.
  std::chrono::milliseconds pingInterval{20000};
};

}  // namespace connector::nats
