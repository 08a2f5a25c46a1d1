// detail::ServerList: the entries of a NatsConnectionOptions::url ("nats://a:4222,
// tls://TOKEN@b:4222"), what they ask for, and the secrets they carry. Private to
// connector/nats.
//
//   std::vector<std::string> servers = serverEntries(" nats://a:4222 , nats://b:4222");
//   // {"nats://a:4222", "nats://b:4222"}
//   asksForTls(servers);   // false
//
// Thread-safety: plain functions without shared state.
#pragma once

#include <string>
#include <vector>

namespace connector::nats::detail {

// The comma-separated entries of `url`, each without the blanks (spaces, tabs) around it.
// An empty entry stays in the list, empty. Never throws but std::bad_alloc.
std::vector<std::string> serverEntries(const std::string& url);

// Whether any entry asks for TLS ("tls://...").
bool asksForTls(const std::vector<std::string>& servers);

// The passwords and tokens in the user info of the entries ("tls://TOKEN@host",
// "nats://USER:PASSWORD@host").
std::vector<std::string> secretsOf(const std::vector<std::string>& servers);

// `text` with every occurrence of those secrets replaced by "***".
std::string withoutSecrets(std::string text, const std::vector<std::string>& servers);

}  // namespace connector::nats::detail
