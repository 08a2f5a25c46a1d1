// NatsLink against a real nats-server: requests out with their content type, answers
// back with theirs, and every failure with its exact status and text.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <connector/transport/DeliveryDeadline.hpp>
#include <connector/transport/StatusError.hpp>

#include "NatsFixtures.hpp"
#include "RawNatsClient.hpp"
#include "support/ExpectThrow.hpp"

namespace {

using connector::Address;
using connector::nats::NatsLink;
using connector::nats::NatsLinkOptions;
using connector::transport::StatusError;
using natstest::opaque;
using natstest::RawNatsClient;
using natstest::RawReply;
using natstest::RawRequest;
using Clock = std::chrono::steady_clock;

class NatsLinkTest : public natstest::NatsSuite {};

// The status and answer text of the StatusError a future fails with.
std::pair<int, std::string> statusOf(connector::Future<std::unique_ptr<connector::Message>> f) {
  try {
    f.get();
  } catch (const StatusError& error) {
    return {error.status(), error.answerText()};
  } catch (...) {
  }
  return {0, ""};
}

TEST_F(NatsLinkTest, AnUnreachableServerIsRefusedAtConstructionWithoutItsCredentials) {
  NatsLinkOptions options;
  options.url = "nats://user:secret@127.0.0.1:1";
  options.connectTimeout = std::chrono::milliseconds(500);
  EXPECT_THROW_TEXT(NatsLink link(options), std::runtime_error,
                    "NatsLink cannot connect to nats://127.0.0.1:1: No server available for "
                    "connection");
}

TEST_F(NatsLinkTest, OptionsThatCannotWorkAreRefusedAtConstruction) {
  NatsLinkOptions options = natstest::linkOptions(url());
  options.requestTimeout = std::chrono::milliseconds(0);
  EXPECT_THROW_TEXT(NatsLink link(options), std::invalid_argument,
                    "NatsLink request time-out must be positive");
  options = natstest::linkOptions(url());
  options.subjectPrefix = "a..b";
  EXPECT_THROW_TEXT(NatsLink link(options), std::invalid_argument,
                    "NATS subject prefix 'a..b' is not valid: it has an empty token");
  options = natstest::linkOptions(url());
  options.url.clear();
  EXPECT_THROW_TEXT(NatsLink link(options), std::invalid_argument, "NatsLink needs a server URL");
  options = natstest::linkOptions(url());
  options.connectTimeout = std::chrono::milliseconds(-1);
  EXPECT_THROW_TEXT(NatsLink link(options), std::invalid_argument,
                    "NatsLink time-outs and intervals must be positive");
  options = natstest::linkOptions(url());
  options.reconnectBufferBytes = 0;
  EXPECT_THROW_TEXT(NatsLink link(options), std::invalid_argument,
                    "NatsLink needs a reconnect buffer of 1 to 2147483647 bytes");
}

TEST_F(NatsLinkTest, OnlyOpaqueMessagesAreDeliveredAndTheRefusalComesThroughTheFuture) {
  NatsLink link(natstest::linkOptions(url()));
  EXPECT_THROW_TEXT(
      link.deliver(std::make_unique<shop::ReserveItem>("LAMP-01", 1), Address("shop/ReserveItem"))
          .get(),
      std::invalid_argument, "NatsLink delivers only an OpaqueMessage, not shop::ReserveItem");
  EXPECT_THROW_TEXT(link.deliver(nullptr, Address("shop/ReserveItem")).get(), std::invalid_argument,
                    "NatsLink delivers only an OpaqueMessage, not a null message");
}

TEST_F(NatsLinkTest, AnAddressWithoutASubjectIsRefusedThroughTheFuture) {
  NatsLink link(natstest::linkOptions(url()));
  EXPECT_THROW_TEXT(link.deliver(opaque("{}"), Address("shop/a.b")).get(), std::invalid_argument,
                    "Address 'shop/a.b' cannot map to a NATS subject: segment 'a.b' holds '.'");
  EXPECT_EQ(link.subjectFor(Address("shop/ReserveItem")), "connector.shop.ReserveItem");
}

TEST_F(NatsLinkTest, NobodyListeningFailsAtOnceWith503) {
  NatsLink link(natstest::linkOptions(url(), std::chrono::seconds(20)));
  const auto begin = Clock::now();
  EXPECT_THROW_TEXT(link.deliver(opaque("{}"), Address("test/nobody")).get(), StatusError,
                    "NATS request to connector.test.nobody failed: no service is listening");
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
  EXPECT_EQ(statusOf(link.deliver(opaque("{}"), Address("test/nobody"))),
            std::make_pair(503, std::string("No service is listening at 'test/nobody'")));
  EXPECT_EQ(link.requestsInFlight(), 0u);
}

TEST_F(NatsLinkTest, AnUnansweredRequestTimesOutWith504NamingTheSubjectAndTheLimit) {
  RawNatsClient far(url());
  far.respond("connector.test.silent", [](const RawRequest&) {
    RawReply none;
    none.timedOut = true;  // never answers
    return none;
  });
  NatsLink link(natstest::linkOptions(url(), std::chrono::milliseconds(200)));
  const auto begin = Clock::now();
  EXPECT_THROW_TEXT(link.deliver(opaque("{}"), Address("test/silent")).get(), StatusError,
                    "NATS request to connector.test.silent failed: no answer within 200 ms");
  const auto waited = Clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(200));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_EQ(statusOf(link.deliver(opaque("{}"), Address("test/silent"))),
            std::make_pair(504, std::string("No answer from 'test/silent' within 200 ms")));
  EXPECT_EQ(link.requestsInFlight(), 0u);
}

TEST_F(NatsLinkTest, TheRequestsContentTypeGoesOutAndTheAnswersComesBack) {
  RawNatsClient far(url());
  far.respond("connector.test.echo", [](const RawRequest& request) {
    RawReply reply;
    reply.headers["Content-Type"] = "text/plain; charset=utf-8";
    reply.body = request.headers.count("Content-Type") != 0
                     ? request.headers.at("Content-Type") + "|" + request.body
                     : "none|" + request.body;
    return reply;
  });
  NatsLink link(natstest::linkOptions(url()));
  auto answer =
      link.deliver(opaque("a=1", "application/x-www-form-urlencoded"), Address("test/echo")).get();
  EXPECT_EQ(natstest::textOf(answer), "application/x-www-form-urlencoded|a=1");
  EXPECT_EQ(natstest::contentTypeOf(answer), "text/plain; charset=utf-8");
  // No content type goes out as JSON.
  EXPECT_EQ(natstest::textOf(link.deliver(opaque("{}", ""), Address("test/echo")).get()),
            "application/json|{}");
}

TEST_F(NatsLinkTest, AnAnswerWithoutAContentTypeIsJsonAndAnEmptyAnswerIsEmpty) {
  RawNatsClient far(url());
  far.respond("connector.test.plain", [](const RawRequest& request) {
    RawReply reply;
    reply.body = request.body == "empty" ? "" : "[1]";
    return reply;
  });
  NatsLink link(natstest::linkOptions(url()));
  auto answer = link.deliver(opaque("{}"), Address("test/plain")).get();
  EXPECT_EQ(natstest::contentTypeOf(answer), "application/json");
  EXPECT_EQ(natstest::textOf(answer), "[1]");
  EXPECT_EQ(natstest::textOf(link.deliver(opaque("empty"), Address("test/plain")).get()), "");
}

TEST_F(NatsLinkTest, TheFarSidesErrorAnswerCarriesItsStatusAndText) {
  RawNatsClient far(url());
  far.respond("connector.test.failing", [](const RawRequest& request) {
    RawReply reply;
    reply.headers["Content-Type"] = "application/json";
    reply.headers["Connector-Status"] = request.body;
    reply.body = R"({"error":"order not found: ORD-404"})";
    if (request.body == "599") reply.body = "not json";
    return reply;
  });
  NatsLink link(natstest::linkOptions(url()));
  EXPECT_THROW_TEXT(link.deliver(opaque("500"), Address("test/failing")).get(), StatusError,
                    "NATS request to connector.test.failing failed: status 500: order not "
                    "found: ORD-404");
  EXPECT_EQ(statusOf(link.deliver(opaque("404"), Address("test/failing"))),
            std::make_pair(404, std::string("order not found: ORD-404")));
  EXPECT_THROW_TEXT(link.deliver(opaque("599"), Address("test/failing")).get(), StatusError,
                    "NATS request to connector.test.failing failed: status 599: the far side "
                    "answered 599 without an error text");
  for (const char* bad : {"abc", "200", "4040", "-500"}) {
    EXPECT_THROW_TEXT(link.deliver(opaque(bad), Address("test/failing")).get(), StatusError,
                      "NATS request to connector.test.failing failed: answer with the unreadable "
                      "Connector-Status '" +
                          std::string(bad) + "'");
  }
  EXPECT_EQ(statusOf(link.deliver(opaque("abc"), Address("test/failing"))).first, 500);
}

TEST_F(NatsLinkTest, AnErrorAnswerOfTheServicesProtocolCarriesItsStatusAndText) {
  // As any service of the NATS services protocol answers errors: the code and text in
  // the headers Nats-Service-Error-Code and Nats-Service-Error.
  RawNatsClient far(url());
  far.respond("connector.test.micro", [](const RawRequest& request) {
    RawReply reply;
    reply.headers["Nats-Service-Error-Code"] = request.body.substr(0, request.body.find('|'));
    const std::string text = request.body.substr(request.body.find('|') + 1);
    if (text == "body") {
      reply.body = R"({"error":"text from the body"})";
    } else if (!text.empty()) {
      reply.headers["Nats-Service-Error"] = text;
    }
    return reply;
  });
  NatsLink link(natstest::linkOptions(url()));
  EXPECT_THROW_TEXT(
      link.deliver(opaque("422|quantity must be positive"), Address("test/micro")).get(),
      StatusError,
      "NATS request to connector.test.micro failed: status 422: quantity must be "
      "positive");
  EXPECT_EQ(statusOf(link.deliver(opaque("503|busy"), Address("test/micro"))),
            std::make_pair(503, std::string("busy")));
  EXPECT_EQ(statusOf(link.deliver(opaque("500|body"), Address("test/micro"))),
            std::make_pair(500, std::string("text from the body")));
  EXPECT_THROW_TEXT(link.deliver(opaque("404|"), Address("test/micro")).get(), StatusError,
                    "NATS request to connector.test.micro failed: status 404: the far side "
                    "answered 404 without an error text");
  EXPECT_THROW_TEXT(link.deliver(opaque("oops|x"), Address("test/micro")).get(), StatusError,
                    "NATS request to connector.test.micro failed: answer with the unreadable "
                    "Nats-Service-Error-Code 'oops'");
}

TEST_F(NatsLinkTest, ARequestTellsHowLongItsRequesterStillWaits) {
  RawNatsClient far(url());
  far.respond("connector.test.wait", [](const RawRequest& request) {
    RawReply reply;
    reply.body = request.headers.count("Connector-Timeout-Ms") != 0
                     ? request.headers.at("Connector-Timeout-Ms")
                     : "none";
    return reply;
  });
  NatsLink link(natstest::linkOptions(url(), std::chrono::milliseconds(2500)));
  EXPECT_EQ(natstest::textOf(link.deliver(opaque("{}"), Address("test/wait")).get()), "2500");
  {
    // Under an earlier deadline (an edge's own, a far requester's), what is left of it.
    connector::transport::DeliveryDeadline scope(Clock::now() + std::chrono::milliseconds(800));
    const int left =
        std::stoi(natstest::textOf(link.deliver(opaque("{}"), Address("test/wait")).get()));
    EXPECT_LE(left, 800);
    EXPECT_GT(left, 0);
    // A later one does not extend it; a later deadline alone does not raise the link's.
    connector::transport::DeliveryDeadline inner(Clock::now() + std::chrono::seconds(60));
    EXPECT_LE(std::stoi(natstest::textOf(link.deliver(opaque("{}"), Address("test/wait")).get())),
              800);
  }
  {
    connector::transport::DeliveryDeadline scope(Clock::now() + std::chrono::seconds(60));
    EXPECT_EQ(natstest::textOf(link.deliver(opaque("{}"), Address("test/wait")).get()), "2500");
  }
  {
    connector::transport::DeliveryDeadline past(Clock::now() - std::chrono::milliseconds(1));
    EXPECT_THROW_TEXT(link.deliver(opaque("{}"), Address("test/wait")).get(), StatusError,
                      "NATS request to connector.test.wait failed: its requester's deadline "
                      "passed before it was sent");
    EXPECT_EQ(statusOf(link.deliver(opaque("{}"), Address("test/wait"))).first, 504);
  }
  EXPECT_FALSE(connector::transport::DeliveryDeadline::current().has_value());
  EXPECT_EQ(link.requestsInFlight(), 0u);
}

TEST_F(NatsLinkTest, ALateAnswerIsDroppedAndTheLinkGoesOn) {
  RawNatsClient far(url());
  far.respond("connector.test.slow", [&](const RawRequest& request) {
    if (request.body == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawReply reply;
    reply.body = request.body;
    return reply;
  });
  NatsLink link(natstest::linkOptions(url(), std::chrono::milliseconds(100)));
  EXPECT_EQ(statusOf(link.deliver(opaque("slow"), Address("test/slow"))).first, 504);
  // The late answer arrives meanwhile and finds no request waiting for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(natstest::textOf(link.deliver(opaque("fast"), Address("test/slow")).get()), "fast");
  EXPECT_EQ(link.requestsInFlight(), 0u);
}

TEST_F(NatsLinkTest, DestroyingTheLinkFailsItsRequestsInFlightAtOnce) {
  RawNatsClient far(url());
  far.respond("connector.test.never", [](const RawRequest&) {
    RawReply none;
    none.timedOut = true;
    return none;
  });
  auto link = std::make_shared<NatsLink>(natstest::linkOptions(url(), std::chrono::seconds(30)));
  std::vector<connector::Future<std::unique_ptr<connector::Message>>> inFlight;
  for (int i = 0; i < 3; ++i)
    inFlight.push_back(link->deliver(opaque("{}"), Address("test/never")));
  EXPECT_EQ(link->requestsInFlight(), 3u);
  const auto begin = Clock::now();
  link.reset();
  for (auto& future : inFlight) {
    EXPECT_THROW_TEXT(future.get(), StatusError,
                      "NATS request to connector.test.never failed: connection closed");
  }
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
}

TEST_F(NatsLinkTest, TheServersPayloadLimitIsKnown) {
  NatsLink link(natstest::linkOptions(url()));
  EXPECT_EQ(link.maxPayload(), 1048576);
}

TEST(NatsLinkLimitTest, ARequestOverTheServersLimitIsRefusedBeforeAnythingIsSent) {
  connector::testing::NatsServerProcess server("max_payload: 4096");
  server.start();
  RawNatsClient far(server.url());
  std::atomic<int> received{0};
  far.respond("connector.test.sized", [&](const RawRequest& request) {
    ++received;
    RawReply reply;
    reply.body = std::to_string(request.body.size());
    return reply;
  });
  NatsLink link(natstest::linkOptions(server.url()));
  ASSERT_EQ(link.maxPayload(), 4096);
  // The header block "NATS/1.0\r\nContent-Type: application/json\r\nConnector-Timeout-Ms:
  // 10000\r\n\r\n" takes 73 bytes.
  const std::string fits(4096 - 73, 'x');
  EXPECT_EQ(natstest::textOf(link.deliver(opaque(fits), Address("test/sized")).get()), "4023");
  EXPECT_THROW_TEXT(link.deliver(opaque(fits + "x"), Address("test/sized")).get(), StatusError,
                    "NATS request to connector.test.sized failed: request of 4097 bytes exceeds "
                    "the server's limit of 4096 bytes");
  EXPECT_EQ(statusOf(link.deliver(opaque(std::string(100000, 'x')), Address("test/sized"))),
            std::make_pair(413, std::string("Request of 100073 bytes exceeds the NATS server's "
                                            "limit of 4096 bytes")));
  EXPECT_EQ(received.load(), 1);
  EXPECT_EQ(link.requestsInFlight(), 0u);
}

}  // namespace
