#include "cmd/elastic/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "cmd/elastic/reason_phrase.h"
#include "lib/core/text.h"
#include "lib/secret/secret.h"

namespace elastic {

namespace {

// Where the library puts an answer's body.
struct AnswerBody {
  std::string bytes;
  bool out_of_memory = false;  // the body did not fit; the transfer was stopped
};

// What the header of each answer to one request says (the library hands
// over every answer's header line by line, a redirect's included), and the
// redirect it refused to follow, if any.
struct AnswerHead {
  std::string url;        // where the answer being read comes from
  long status = 0;        // from its status line
  std::string location;   // its Location header, trimmed; empty without one
  long refused = 0;       // the status of a refused redirect, or 0
  std::string refused_to; // where that redirect pointed, as an absolute address
  bool out_of_memory = false;
};

}  // namespace

// The library's state for one client, and what a request needs to outlive
// the call that set it.
//
// The library resends a request that got no byte of answer on a reused
// connection, on a fresh connection, but it counts those resends over the
// whole life of an easy handle and gives up at the sixth. So a handle serves
// only until a request of it opens a connection (every resend does): the
// next request gets a fresh handle, with a fresh count. The connection
// outlives the handle in the share's cache, so the next handle reuses it; on
// a service that keeps its connections, one handle serves the whole run.
struct HttpClient::Handle {
  CURLSH* share = nullptr;
  CURL* easy = nullptr;  // null: the next request starts a fresh one
  curl_slist* headers = nullptr;
  std::string content_type;  // the one `headers` was built for
  std::string agent;
  std::string no_proxy;
  AnswerBody received;
  AnswerHead head;
  char error[CURL_ERROR_SIZE] = {};

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    DropEasy();
    curl_slist_free_all(headers);
    // Closes the kept-alive connection.
    if (share != nullptr) curl_share_cleanup(share);
    curl_global_cleanup();
  }

  void DropEasy() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    easy = nullptr;
  }

  // The handle for the next request, with the settings every request
  // shares; null when the library cannot make or configure one.
  CURL* Easy();
};

namespace {

constexpr std::string_view kLoopback = "localhost,127.0.0.1,::1,127.0.0.0/8";

// Called by the library, which is C: no exception may leave it. An answer
// that does not fit in memory stops the transfer (a short count does) and is
// reported by Get.
std::size_t Receive(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& body = *static_cast<AnswerBody*>(user);
  try {
    body.bytes.append(data, size * count);
  } catch (const std::bad_alloc&) {
    body.out_of_memory = true;
  } catch (const std::length_error&) {
    body.out_of_memory = true;
  }
  if (body.out_of_memory) {
    body.bytes = std::string();
    return 0;
  }
  return size * count;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The status of a status line ("HTTP/1.1 301 Moved Permanently"), or 0.
long StatusOf(std::string_view line) {
  const auto space = line.find(' ');
  if (space == line.npos || line.size() < space + 4) return 0;
  long status = 0;
  for (const char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// Redirects after which the library would send the request again as a GET
// without its body; the search would become one for everything.
bool DropsTheBody(long status) { return status == 301 || status == 302 || status == 303; }

// Reads one header line of an answer (the library calls it for the status
// line, every field and the empty line that ends the header). At the end of
// the header of a redirect that would drop the body it stops the transfer
// (a short count does) before the library follows it.
std::size_t ReceiveHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& head = *static_cast<AnswerHead*>(user);
  const std::string_view line(data, size * count);
  try {
    const std::string_view text = TrimBlanks(line);
    if (text.empty()) {
      if (head.location.empty() || head.status < 300 || head.status > 399) return line.size();
      const std::string next = ResolveLocation(head.url, head.location);
      if (DropsTheBody(head.status)) {
        head.refused = head.status;
        head.refused_to = next;
        return 0;
      }
      head.url = next;
    } else if (text.starts_with("HTTP/")) {
      head.status = StatusOf(text);
      head.location.clear();
    } else if (const auto colon = text.find(':');
               colon != text.npos && EqualsIgnoringCase(text.substr(0, colon), "location")) {
      head.location = TrimBlanks(text.substr(colon + 1));
    }
  } catch (const std::exception&) {
    head.out_of_memory = true;
    return 0;
  }
  return line.size();
}

// Trimmed of the separators the library accepts around entries.
std::string_view TrimSeparators(std::string_view text) {
  const auto first = text.find_first_not_of(" ,\t");
  if (first == text.npos) return {};
  const auto last = text.find_last_not_of(" ,\t");
  return text.substr(first, last - first + 1);
}

const char* EnvironmentNoProxy() {
  const char* value = std::getenv("no_proxy");
  if (value == nullptr || *value == '\0') value = std::getenv("NO_PROXY");
  return value != nullptr ? value : "";
}

// Whether a block as large as the longest header line the library holds,
// twice over, can still be had. The library reports a header line over its
// limit as running out of memory; when memory is there, that was the cause.
bool MemoryToSpare() {
  void* volatile block = std::malloc(2 * CURL_MAX_HTTP_HEADER);
  const bool spare = block != nullptr;
  std::free(block);
  return spare;
}

// Why a request failed, after `Get "URL": `. `sent` is the size of the
// request sent.
std::string FailureReason(CURLcode rc, long sent, const AnswerBody& received, const AnswerHead& head,
                          const char* error) {
  if (received.out_of_memory || head.out_of_memory) return "out of memory reading the answer";
  if (head.refused != 0) {
    return "refused the redirect " + std::to_string(head.refused) + " " + std::string(ReasonPhrase(head.refused)) +
           " to " + core::Quote(RedactUrl(head.refused_to)) +
           ": following it would send the request again without its body";
  }
  // The library says "Out of memory" for a header line over its limit; after
  // the request went out, with memory to spare, that is what it was.
  if (rc == CURLE_OUT_OF_MEMORY && sent > 0 && MemoryToSpare()) {
    return "an answer header line is over the HTTP client's limit of " + std::to_string(CURL_MAX_HTTP_HEADER) +
           " bytes";
  }
  return error[0] != '\0' ? error : curl_easy_strerror(rc);
}

}  // namespace

std::string NoProxyList(std::string_view from_environment) {
  const std::string_view extra = TrimSeparators(from_environment);
  if (extra == "*") return "*";
  std::string list(kLoopback);
  if (!extra.empty()) {
    list += ',';
    list += extra;
  }
  return list;
}

std::string RedactUrl(std::string_view url) {
  const auto password = secret::UrlPasswordRange(url);
  if (!password) return std::string(url);
  std::string out(url);
  out.replace(password->offset, password->size, "xxxxx");
  return out;
}

std::string ResolveLocation(std::string_view base, std::string_view location) {
  std::string resolved(location);
  CURLU* address = curl_url();
  if (address == nullptr) return resolved;
  const std::string from(base);
  const std::string to(location);
  char* joined = nullptr;
  if (curl_url_set(address, CURLUPART_URL, from.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
          CURLUE_OK &&
      curl_url_set(address, CURLUPART_URL, to.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(address, CURLUPART_URL, &joined, 0) == CURLUE_OK) {
    resolved = joined;
  }
  curl_free(joined);
  curl_url_cleanup(address);
  return resolved;
}

CURL* HttpClient::Handle::Easy() {
  if (easy != nullptr) return easy;
  easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  const bool ok =
      curl_easy_setopt(easy, CURLOPT_SHARE, share) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Receive) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReceiveHeader) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  if (!ok) DropEasy();
  return easy;
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

core::Result<HttpClient> HttpClient::Open() {
  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return core::Fail(std::string("http client: ") + curl_easy_strerror(rc));
  }
  auto handle = std::make_unique<Handle>();
  handle->share = curl_share_init();
  if (handle->share == nullptr) return core::Fail("http client: cannot create a handle");
  // Connections, name lookups and TLS sessions carry over from one
  // request's handle to the next.
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(handle->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) {
      return core::Fail("http client: cannot configure the handle");
    }
  }
  handle->agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  handle->no_proxy = NoProxyList(EnvironmentNoProxy());
  return HttpClient(std::move(handle));
}

core::Result<HttpResponse> HttpClient::Get(std::string_view url, std::string_view body,
                                           std::string_view content_type) {
  Handle& h = *handle_;
  if (h.headers == nullptr || h.content_type != content_type) {
    curl_slist_free_all(h.headers);
    h.headers = nullptr;
    h.content_type = content_type;
    const std::string line = "Content-Type: " + h.content_type;
    // An empty "Expect:" keeps the library from waiting for a 100 Continue
    // before it sends a larger body.
    for (const char* header : {line.c_str(), "Expect:"}) {
      curl_slist* next = curl_slist_append(h.headers, header);
      if (next == nullptr) return core::Fail("http client: out of memory");
      h.headers = next;
    }
  }
  const std::string address(url);
  const std::string shown = "Get " + core::Quote(RedactUrl(url)) + ": ";
  CURL* easy = h.Easy();
  if (easy == nullptr) return core::Fail("http client: cannot create a handle");
  h.received = AnswerBody();
  h.head = AnswerHead();
  h.head.url = address;
  h.error[0] = '\0';
  const bool ok =
      curl_easy_setopt(easy, CURLOPT_URL, address.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, h.headers) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()) == CURLE_OK;
  if (!ok) return core::Fail("http client: cannot configure the handle");
  const CURLcode rc = curl_easy_perform(easy);
  long sent = 0;
  long connects = 0;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  const bool counted = curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK;
  core::Result<HttpResponse> result =
      rc == CURLE_OK ? core::Result<HttpResponse>(HttpResponse{status, std::move(h.received.bytes)})
                     : core::Fail(shown + FailureReason(rc, sent, h.received, h.head, h.error));
  h.received.bytes = std::string();
  // A handle that opened a connection (every resend opens one) is not used
  // again; dropped only now, since the library may still write to its error
  // buffer on the way out.
  if (!counted || connects > 0) h.DropEasy();
  return result;
}

}  // namespace elastic
