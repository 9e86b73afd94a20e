#include "cmd/elastic/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>

#include "lib/core/text.h"
#include "lib/secret/secret.h"

namespace elastic {

namespace {

// Where the library puts an answer's body.
struct AnswerBody {
  std::string bytes;
  bool out_of_memory = false;  // the body did not fit; the transfer was stopped
};

}  // namespace

// The library's state for one client: the easy handle, whose connection
// cache keeps the connection open between requests, and what a request
// needs to outlive the call that set it.
struct HttpClient::Handle {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string content_type;  // the one `headers` was built for
  AnswerBody received;
  char error[CURL_ERROR_SIZE] = {};

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_global_cleanup();
  }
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

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

core::Result<HttpClient> HttpClient::Open() {
  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    return core::Fail(std::string("http client: ") + curl_easy_strerror(rc));
  }
  auto handle = std::make_unique<Handle>();
  handle->easy = curl_easy_init();
  if (handle->easy == nullptr) return core::Fail("http client: cannot create a handle");
  CURL* easy = handle->easy;
  const std::string agent = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  const std::string no_proxy = NoProxyList(EnvironmentNoProxy());
  const bool ok =
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handle->error) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Receive) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &handle->received) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
  if (!ok) return core::Fail("http client: cannot configure the handle");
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
  h.received.bytes.clear();
  h.received.out_of_memory = false;
  h.error[0] = '\0';
  curl_easy_setopt(h.easy, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  if (const CURLcode rc = curl_easy_perform(h.easy); rc != CURLE_OK) {
    if (h.received.out_of_memory) return core::Fail("Get " + core::Quote(RedactUrl(url)) + ": out of memory reading the answer");
    const std::string reason = h.error[0] != '\0' ? h.error : curl_easy_strerror(rc);
    return core::Fail("Get " + core::Quote(RedactUrl(url)) + ": " + reason);
  }
  HttpResponse response;
  curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(h.received.bytes);
  h.received.bytes = std::string();
  return response;
}

}  // namespace elastic
