// The program's one HTTPS client (libcurl). Proxies come from the environment (libcurl reads
// https_proxy and the like).
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "shared/result.h"

namespace zelvora::http {

struct GetRequest {
    std::string url;
    std::string accept;      // the Accept header
    std::string user_agent;
    // Refuses every other protocol, for the request and for each redirect it follows.
    bool https_only = true;
    long timeout_seconds = 60;
    // A CA bundle trusted in place of the system's; empty: the system's.
    std::string ca_file;
};

struct Response {
    long status = 0;
    std::string body;
};

// One GET with its answer held in memory. Redirects are followed (at most ten). Fails with the
// transfer's error text when no answer arrived; any status is an answer.
Result<Response> get(const GetRequest& request);

// Any request, with its limits.
struct Request {
    std::string method = "GET";
    std::string url;
    // Whole header lines ("Name: value"). No other header is added but those the protocol needs
    // (Host, Content-Length): curl's own Accept and Expect are suppressed.
    std::vector<std::string> headers;
    std::string body;          // sent when not empty
    std::string user_agent;    // none when empty
    long connect_timeout_seconds = 20;
    long timeout_seconds = 60;  // the whole exchange, body included
    size_t max_body_bytes = 0;  // the answer's cap; 0: none
    // A CA bundle trusted in place of the system's; empty: the system's.
    std::string ca_file;
    // Refuses every other protocol, for the request and for each redirect it follows.
    bool https_only = true;
};

// Where an exchange failed: before a final answer's head arrived (sending: address, scheme,
// name resolution, connection, TLS, a time-out while waiting), or while its body was read (a
// time-out, a broken connection, the size cap).
enum class FailureStage { Send, Read };

struct Failure {
    FailureStage stage = FailureStage::Send;
    std::string text;     // the transfer's own description
    std::string summary;  // the library's short text for the error kind
};

// One exchange with its answer held in memory; redirects are followed (at most ten). Any status
// is an answer.
std::expected<Response, Failure> perform(const Request& request);

}  // namespace zelvora::http
