/*
 * Runs one blocking HTTP exchange per call on a fresh libcurl easy handle and returns either the
 * status and body or a failure that says how far the exchange got. perform() sets the options and
 * hands libcurl two callbacks that share one Transfer on its stack: on_header() notes when a final
 * head has arrived, and collect() fills the body and enforces the cap. Once the transfer ends,
 * perform() reads those notes to choose the failure's stage and text. get() fills in a Request and
 * reduces the failure to its summary.
 */
#include "http/https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "shared/text.h"

namespace zelvora::http {
namespace {

void init_curl_once() {
    // Threads that arrive together wait here until the first has finished the global set-up, so no
    // handle is created before it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Written by the callbacks during curl_easy_perform() and read by perform() afterwards. Both
// pointers are borrowed and must stay valid for the whole transfer.
struct Transfer {
    CURL* handle = nullptr;
    std::string* body = nullptr;
    size_t cap = 0;
    bool over_cap = false;
    bool final_head = false;  // the head of an answer that is not a redirect has arrived
};

// The cap is checked before the chunk is appended, so the body never grows past it: with a cap of
// 10 and 8 bytes held, a chunk of 3 is refused whole. A cap of 0 turns the check off.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->cap && t->body->size() + n > t->cap) {
        // The write error alone would not tell perform() that the size was the reason.
        t->over_cap = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->body->append(data, n);
    return n;
}

// libcurl calls this once per header line, for every answer in a redirect chain; the blank line
// marks the end of one head.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (blank) {
        long status = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
        bool interim = status >= 100 && status <= 199;
        bool redirect = status >= 300 && status <= 399;
        // Assigned anew for each head: a 302 followed by a 200 gives false, then true.
        t->final_head = !interim && !redirect;
    }
    return n;
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using ListPtr = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool append(ListPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    // grown is normally the same head pointer the list already holds, so reset() without release()
    // would free the list just extended. On failure above, the old list is still owned and intact.
    list.release();
    list.reset(grown);
    return true;
}

bool has_header(const std::vector<std::string>& headers, std::string_view name) {
    for (const std::string& line : headers) {
        // The colon must follow the name directly, so "Accept-Encoding: gzip" does not count as
        // Accept. The size test keeps the index in range.
        if (line.size() > name.size() && line[name.size()] == ':' && starts_with_ascii_nocase(line, name))
            return true;
    }
    return false;
}

}  // namespace

std::expected<Response, Failure> perform(const Request& request) {
    init_curl_once();
    CurlPtr curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return std::unexpected(Failure{FailureStage::Send, "Failed to create the HTTP client",
                                              "Failed to create the HTTP client"});
    ListPtr headers(nullptr, curl_slist_free_all);
    for (const std::string& line : request.headers) {
        if (!append(headers, line)) return std::unexpected(Failure{FailureStage::Send, "out of memory", "out of memory"});
    }
    // A line with a name and nothing after the colon tells libcurl to leave out its own header of
    // that name. A header the caller gave is kept.
    for (const char* implicit : {"Accept", "Expect"}) {
        if (!has_header(request.headers, implicit) && !append(headers, std::string(implicit) + ":"))
            return std::unexpected(Failure{FailureStage::Send, "out of memory", "out of memory"});
    }

    Response answer;
    Transfer transfer{curl.get(), &answer.body, request.max_body_bytes};
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // GET and POST use libcurl's built-in methods, because a custom method name would be repeated
    // on every redirect, even where libcurl turns a POST into a GET.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method == "GET" || request.method == "POST"
                                                    ? nullptr : request.method.c_str());
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes. libcurl does not copy the data, so
        // request.body must stay unchanged until the transfer ends.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    const char* protocols = request.https_only ? "https" : "https,http";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
    // Stops early when the server announces too large a length; collect() covers answers that
    // announce none.
    if (request.max_body_bytes)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    // Keeps libcurl from using signals for time-outs, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // Once a final head is in, only reading the body can still fail.
        FailureStage stage = transfer.final_head ? FailureStage::Read : FailureStage::Send;
        std::string summary = curl_easy_strerror(rc);
        // Either size check ends in the same message, and always as Read, whatever final_head
        // says.
        if (transfer.over_cap || rc == CURLE_FILESIZE_EXCEEDED)
            return std::unexpected(Failure{FailureStage::Read,
                                           "the answer is larger than " + std::to_string(request.max_body_bytes) +
                                               " bytes",
                                           summary});
        // The buffer starts zeroed, so an empty first byte means libcurl left no detail and the
        // general text is used.
        return std::unexpected(Failure{stage, error[0] ? std::string(error) : summary, summary});
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    return answer;
}

// Connect time-out and body cap stay at Request's defaults, 20 seconds and no cap.
Result<Response> get(const GetRequest& request) {
    Request full;
    full.url = request.url;
    full.headers = {"Accept: " + request.accept};
    full.user_agent = request.user_agent;
    full.timeout_seconds = request.timeout_seconds;
    full.ca_file = request.ca_file;
    full.https_only = request.https_only;
    auto answer = perform(full);
    if (!answer) return fail(answer.error().summary);
    return std::move(*answer);
}

}  // namespace zelvora::http
