#include "cmd/elastic/http_client.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cmd/elastic/address.h"
#include "cmd/elastic/framing.h"
#include "cmd/elastic/reason_phrase.h"
#include "lib/core/text.h"

namespace elastic {

namespace {

// Where the library puts an answer's body.
struct AnswerBody {
  std::string bytes;
  bool out_of_memory = false;  // the body did not fit; the transfer was stopped
};

// Why the header of an answer was refused, the transfer stopped for it.
enum class HeadFault {
  kNone,
  kSwitched,          // a 101 came: the service switched protocols unasked
  kUnreadableStatus,  // the line where a status line belongs is none
  kFoldedFirst,       // a folded line came before any field it could continue
  kFraming,           // the body's framing cannot be left to the library (framing.h)
};

// The fields of an answer's header the client reads itself, as a folded
// line after them continues them.
enum class HeadField { kOther, kLocation, kContentLength, kTransferEncoding };

// What the header of the answer to one request says, as the library hands
// it over line by line (an interim 1xx answer's header comes first, if any;
// after the header, only the trailers of a chunked body may come).
struct AnswerHead {
  std::vector<std::string> locations;  // its Location fields, each unfolded and trimmed
  AnswerFraming framing;     // its status line and the fields that frame its body
  HeadField field = HeadField::kOther;  // the field the last field line began
  bool fields = false;       // a field line came after the status line
  bool ended = false;        // the empty line that ends the header came
  HeadFault fault = HeadFault::kNone;
  std::string status_line;  // the line refused as a status line, up to kShownHead bytes
  std::string framing_problem;  // why the framing was refused (FramingProblem)
  std::string arrived;      // its first lines as they came, up to kShownHead bytes
  std::size_t arrived_size = 0;  // the size of all its lines
  bool out_of_memory = false;

  // Whether the next line is an answer's status line: the first of the
  // transfer, or the one after an interim answer's header.
  bool AwaitsStatus() const { return status() == 0 || (ended && status() / 100 == 1); }
  // From its status line; 0 before one came.
  long status() const { return framing.status; }
};

// The sockets of the connections the library holds open, as it opened and
// closed them (a connection keeps the callbacks of the handle that opened
// it, so they outlive that handle), and where the transfer under way is.
struct OpenSockets {
  std::vector<curl_socket_t> fds;
  bool request_sent = false;  // the transfer has sent its request (on some connection)
  bool resend = false;        // the library went to send it again; the client does
};

}  // namespace

// The library's state for one client, and what a request needs to outlive
// the call that set it.
//
// Every request gets a transfer handle of its own, made for it and cleaned
// up after it; the connections live in the share's cache, so the next
// request's handle reuses the one the last answer came over, and a run on a
// service that keeps its connections goes over one. A handle used again
// would carry a fault of the library over from one request to the next: it
// keeps a pointer to the last header field of its previous answer after
// it freed that answer's fields, and joins a folded line (one beginning with
// a blank) that comes first in the next answer's header to that freed field:
// it frees it twice, and the process aborts. A fresh handle has no field
// before the first line, and the library fails the request there
// (CURLE_BAD_FUNCTION_ARGUMENT), which Get names. The handles are driven by
// one multi handle of the client's, as the library's own blocking call would
// drive them by one of each handle's: that one would be made anew for every
// handle, with a socket pair and a connection cache of its own.
//
// Between requests every connection the library holds is idle in the
// share's cache, and `open` has their sockets. One that is readable or hung
// up then (a 408 sent at the service's keep-alive time-out, a stray answer,
// a close) would hand its bytes to the next request as its answer, so
// before every request that goes out (the first of a call, one a redirect
// leads to, one sent again) they are polled without blocking, and if any
// is, the share goes with every connection in it and the request opens a
// fresh one. The names and TLS sessions it held go too; that is rare.
//
// A request that got nothing of its answer on a reused connection the
// library sends again by itself, on a fresh one, in the same transfer; but
// a transfer keeps its first error, so a failure of the second try would be
// named by the first's ("Recv failure: Connection reset by peer"), and the
// library gives up after five such tries in a handle's life. So the client
// sends it again itself: within a transfer the library opens a connection
// after the request went out only to send it again, the socket callback
// refuses that one, and Send reports the resend, for Get to make as a
// transfer of its own, with its own outcome.
struct HttpClient::Handle {
  CURLM* multi = nullptr;
  CURLMcode multi_fault = CURLM_OK;  // why `multi` failed the last request, if it did
  CURLSH* share = nullptr;
  OpenSockets open;
  std::vector<pollfd> polled;  // reused by WaitingConnection
  bool last_http2 = false;     // the last answer came over HTTP/2
  curl_slist* headers = nullptr;
  std::string content_type;  // the one `headers` was built for
  std::string agent;
  std::string no_proxy;
  std::string usable;  // the last address given that AddressProblem found nothing against
  AnswerBody received;
  AnswerHead head;
  char error[CURL_ERROR_SIZE] = {};

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    curl_slist_free_all(headers);
    if (multi != nullptr) curl_multi_cleanup(multi);
    DropShare();
    curl_global_cleanup();
  }

  // Closes every kept-alive connection, with the share that holds them.
  void DropShare() {
    if (share != nullptr) curl_share_cleanup(share);
    share = nullptr;
    open.fds.clear();
  }

  // Makes the share every request's handle joins; false when the library
  // cannot.
  bool MakeShare();

  // Whether a kept-alive connection has bytes waiting or was closed.
  bool WaitingConnection();

  // A fresh handle for one request, with the settings every request
  // shares; null when the library cannot make or configure one.
  CURL* NewEasy();

  // Runs the transfer `easy` to its end, as curl_easy_perform does, on
  // `multi`; returns its outcome.
  CURLcode Perform(CURL* easy);

  // Sends one request for `address` on a fresh handle and reads its answer
  // into `received` and `head`; `sent` is set to the size of the request
  // sent, and `open.resend` to whether it is to be sent again (then the
  // outcome is no answer's). Returns the library's outcome.
  CURLcode Send(const std::string& address, std::string_view body, long& sent);
};

namespace {

constexpr std::string_view kLoopback = "localhost,127.0.0.1,::1,127.0.0.0/8,::ffff:127.0.0.0/104";

// Redirects followed in a row before the request fails.
constexpr int kMaxRedirects = 10;

// How much of a cut header an error shows.
constexpr std::size_t kShownHead = 200;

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

std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// What a status line says: its status, 0 for a line that is none, and its
// version (10 for HTTP/1.0, 20 for HTTP/2).
struct StatusLine {
  long status = 0;
  int version = 0;
};

// Reads a status line ("HTTP/1.1 301 Moved Permanently", "HTTP/2 200"): the
// version in upper case, blanks, three digits, then a blank or nothing.
StatusLine ReadStatusLine(std::string_view line) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!line.starts_with("HTTP/")) return {};
  line.remove_prefix(5);
  if (line.empty() || !digit(line[0])) return {};
  const bool minor = line.size() >= 3 && line[1] == '.' && digit(line[2]);
  const int version = (line[0] - '0') * 10 + (minor ? line[2] - '0' : 0);
  line.remove_prefix(minor ? 3 : 1);
  const auto code = line.find_first_not_of(' ');
  if (code == 0 || code == line.npos) return {};
  line.remove_prefix(code);
  if (line.size() < 3 || !digit(line[0]) || !digit(line[1]) || !digit(line[2])) return {};
  if (line.size() > 3 && line[3] != ' ') return {};
  return {.status = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'), .version = version};
}

// Redirects after which the request would be sent again as a GET without
// its body; the search would become one for everything.
bool DropsTheBody(long status) { return status == 301 || status == 302 || status == 303; }

// Redirects that keep the method and the body: the ones followed.
bool KeepsTheBody(long status) { return status == 307 || status == 308; }

// Why a redirect that would be followed cannot be, from its Location
// fields: empty when it has one, with a value.
std::string LocationProblem(const std::vector<std::string>& locations) {
  if (locations.empty()) return "it has no Location";
  if (locations.size() == 1) return locations.front().empty() ? "its Location is empty" : "";
  const auto empty = std::ranges::count(locations, std::string());
  return "it has " + std::to_string(locations.size()) + " Location fields" +
         (empty > 0 ? " (" + std::to_string(empty) + " of them empty)" : "") + "; a redirect is followed only to one";
}

// Joins the text of a folded line (trimmed, not empty) to the field it
// continues, by a blank.
void Continue(AnswerHead& head, std::string_view text) {
  const auto join = [&](std::string& value) {
    if (!value.empty()) value += ' ';
    value += text;
  };
  switch (head.field) {
    case HeadField::kOther: break;
    case HeadField::kLocation: join(head.locations.back()); break;
    case HeadField::kContentLength: join(head.framing.content_length.back().value); break;
    case HeadField::kTransferEncoding:
      join(head.framing.transfer_encoding.back().value);
      head.framing.transfer_encoding.back().folded = true;
      break;
  }
}

// Reads one header line of an answer (the library calls it for the status
// line, every field, the empty line that ends the header and the trailers;
// only for whole lines). A header the client cannot take stops the
// transfer (a short count does), with the fault in `head`.
std::size_t ReceiveHeader(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& head = *static_cast<AnswerHead*>(user);
  const std::string_view line(data, size * count);
  try {
    const std::string_view text = TrimBlanks(line);
    if (head.AwaitsStatus()) {
      // An answer the client cannot tell the status of is no answer: the
      // library would take it for a 200.
      const StatusLine status = ReadStatusLine(text);
      if (status.status == 0) {
        head.fault = HeadFault::kUnreadableStatus;
        head.status_line = text.substr(0, kShownHead);
        return 0;
      }
      // An interim answer's fields are no part of the next one's (the
      // library reads none of its framing).
      head = AnswerHead();
      head.framing.status = status.status;
      head.framing.version = status.version;
      // No request asks to switch protocols: what follows would not be
      // HTTP, and the library would wait for an answer that never comes.
      if (head.status() == 101) {
        head.fault = HeadFault::kSwitched;
        return 0;
      }
    } else if (head.ended) {
      // A trailer after the body: no part of the header.
      return line.size();
    } else if (line.starts_with(' ') || line.starts_with('\t')) {
      // A folded line continues the field before it, joined by a blank;
      // with none before it, the header cannot be read.
      if (!head.fields) {
        head.fault = HeadFault::kFoldedFirst;
        return 0;
      }
      if (!text.empty()) Continue(head, text);
    } else if (text.empty()) {
      head.ended = true;
      // The whole header is there, and the library has not read a byte of
      // the body: its framing is judged here, once.
      if (std::string problem = FramingProblem(head.framing); !problem.empty()) {
        head.fault = HeadFault::kFraming;
        head.framing_problem = std::move(problem);
        return 0;
      }
      return line.size();
    } else {
      head.fields = true;
      const auto colon = std::min(text.find(':'), text.size());
      const std::string_view name = text.substr(0, colon);
      const std::string_view value = TrimBlanks(text.substr(std::min(colon + 1, text.size())));
      head.field = HeadField::kOther;
      // A name is read as it stands before the colon, as the library
      // reads it: "Content-Length :" is no Content-Length for either.
      if (core::EqualsIgnoringCase(name, "location")) {
        head.field = HeadField::kLocation;
        head.locations.emplace_back(value);
      } else if (core::EqualsIgnoringCase(name, "content-length")) {
        head.field = HeadField::kContentLength;
        head.framing.content_length.push_back({.value = std::string(value)});
      } else if (core::EqualsIgnoringCase(name, "transfer-encoding")) {
        head.field = HeadField::kTransferEncoding;
        head.framing.transfer_encoding.push_back({.value = std::string(value)});
      }
    }
    head.arrived.append(line.substr(0, kShownHead - std::min(kShownHead, head.arrived.size())));
    head.arrived_size += line.size();
  } catch (const std::exception&) {
    head.out_of_memory = true;
    return 0;
  }
  return line.size();
}

// Whether the answer ended after its status line but before the end of its
// header: the library takes that for a whole answer (or for one whose body
// was cut short).
bool CutInsideTheHeader(CURLcode rc, const AnswerHead& head) {
  return (rc == CURLE_OK || rc == CURLE_PARTIAL_FILE) && head.status() != 0 && !head.ended;
}

// What of a cut header arrived, for an error: its lines without the last
// line end, in quotes.
std::string ArrivedHead(const AnswerHead& head) {
  if (head.arrived_size > head.arrived.size()) {
    return std::to_string(head.arrived_size) + " bytes, starting " + core::Quote(head.arrived);
  }
  std::string_view lines = head.arrived;
  if (lines.ends_with('\n')) lines.remove_suffix(1);
  if (lines.ends_with('\r')) lines.remove_suffix(1);
  return core::Quote(lines);
}

// The library's callbacks for a connection's socket, which keep `open`
// (an OpenSockets) up to date. The socket is made as the library makes it,
// but for one that would send the request again.
curl_socket_t OpenSocket(void* open, curlsocktype, curl_sockaddr* address) noexcept {
  auto& sockets = *static_cast<OpenSockets*>(open);
  if (sockets.request_sent) {
    sockets.resend = true;
    return CURL_SOCKET_BAD;
  }
  const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD) return fd;
  try {
    sockets.fds.push_back(fd);
  } catch (const std::exception&) {
    close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
}

// Called by the library right before it sends the request on a connection.
int RequestGoes(void* open, char*, char*, int, int) noexcept {
  static_cast<OpenSockets*>(open)->request_sent = true;
  return CURL_PREREQFUNC_OK;
}

int CloseSocket(void* open, curl_socket_t fd) noexcept {
  std::erase(static_cast<OpenSockets*>(open)->fds, fd);
  return close(fd);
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

constexpr char kFoldedFirst[] =
    "the answer's first header line begins with a blank: a folded line, with no field before it to continue";

// Why a request failed, after `Get "URL": `. `sent` is the size of the
// request sent.
std::string FailureReason(CURLcode rc, long sent, const AnswerBody& received, const AnswerHead& head,
                          const char* error) {
  if (received.out_of_memory || head.out_of_memory) return "out of memory reading the answer";
  switch (head.fault) {
    case HeadFault::kNone: break;
    case HeadFault::kSwitched:
      return "the service answered 101 Switching Protocols, a switch the request did not ask for";
    case HeadFault::kUnreadableStatus:
      return "the answer's status line cannot be read: " + core::Quote(head.status_line);
    case HeadFault::kFoldedFirst: return kFoldedFirst;
    case HeadFault::kFraming: return head.framing_problem;
  }
  // The library stores each field line before it hands it over, and fails
  // on a folded one with no field before it, without a word: the first
  // after the status line, on the fresh handle every request has.
  if (rc == CURLE_BAD_FUNCTION_ARGUMENT && error[0] == '\0' && head.status() != 0 && !head.fields && !head.ended) {
    return kFoldedFirst;
  }
  // The library says "Out of memory" for a header line over its limit; after
  // the request went out, with memory to spare, that is what it was.
  if (rc == CURLE_OUT_OF_MEMORY && sent > 0 && MemoryToSpare()) {
    return "an answer header line is over the HTTP client's limit of " + std::to_string(CURL_MAX_HTTP_HEADER) +
           " bytes";
  }
  if (CutInsideTheHeader(rc, head)) return "the answer ended inside its header, after " + ArrivedHead(head);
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

CURL* HttpClient::Handle::NewEasy() {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return nullptr;
  const bool ok =
      curl_easy_setopt(easy, CURLOPT_SHARE, share) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Receive) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReceiveHeader) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &head) == CURLE_OK &&
      // A proxy's answer to a CONNECT is no part of the service's answer.
      curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &open) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &open) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &RequestGoes) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PREREQDATA, &open) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  if (!ok) {
    curl_easy_cleanup(easy);
    return nullptr;
  }
  return easy;
}

bool HttpClient::Handle::MakeShare() {
  share = curl_share_init();
  if (share == nullptr) return false;
  // Connections, name lookups and TLS sessions carry over from one
  // request's handle to the next.
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(share, CURLSHOPT_SHARE, data) != CURLSHE_OK) return false;
  }
  return true;
}

bool HttpClient::Handle::WaitingConnection() {
  // An idle HTTP/2 connection gets frames of its own (pings, settings), and
  // every answer comes on its request's stream.
  if (last_http2) return false;
  polled.clear();
  for (const curl_socket_t fd : open.fds) polled.push_back({.fd = fd, .events = POLLIN | POLLRDHUP, .revents = 0});
  return !polled.empty() && poll(polled.data(), polled.size(), 0) != 0;
}

CURLcode HttpClient::Handle::Perform(CURL* easy) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK && running == 0) {
      int left = 0;
      const CURLMsg* message = curl_multi_info_read(multi, &left);
      rc = message != nullptr ? message->data.result : CURLE_OK;
      break;
    }
    if (mc == CURLM_OK) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) {
      multi_fault = mc;
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, easy);
  return rc;
}

CURLcode HttpClient::Handle::Send(const std::string& address, std::string_view body, long& sent) {
  sent = 0;
  multi_fault = CURLM_OK;
  open.request_sent = false;
  open.resend = false;
  received = AnswerBody();
  head = AnswerHead();
  error[0] = '\0';
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(NewEasy(), &curl_easy_cleanup);
  if (easy == nullptr) return CURLE_FAILED_INIT;
  CURL* handle = easy.get();
  const bool ok =
      curl_easy_setopt(handle, CURLOPT_URL, address.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_NOPROXY, IsMappedLoopback(address) ? "*" : no_proxy.c_str()) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data()) == CURLE_OK;
  if (!ok) return CURLE_FAILED_INIT;
  const CURLcode rc = Perform(handle);
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &sent);
  if (curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
    last_http2 = version == CURL_HTTP_VERSION_2_0;
  }
  return rc;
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
  handle->multi = curl_multi_init();
  if (handle->multi == nullptr || !handle->MakeShare()) return core::Fail("http client: cannot create a handle");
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
  // Every request of a run asks the same address: it is checked once.
  if (url != h.usable) {
    if (const std::string problem = AddressProblem(url); !problem.empty()) {
      return core::Fail(RequestError(url, problem));
    }
    h.usable = url;
  }
  // The address of the request under way: a failure names the one it
  // happened on, after a redirect the one the redirect led to.
  std::string address(url);
  for (int followed = 0;;) {
    if (h.WaitingConnection()) {
      h.DropShare();
      if (!h.MakeShare()) return core::Fail("http client: cannot create a handle");
    }
    long sent = 0;
    const CURLcode rc = h.Send(address, body, sent);
    if (h.multi_fault != CURLM_OK) return core::Fail(std::string("http client: ") + curl_multi_strerror(h.multi_fault));
    if (rc == CURLE_FAILED_INIT) return core::Fail("http client: cannot configure the handle");
    if (h.open.resend) continue;
    if (rc != CURLE_OK || CutInsideTheHeader(rc, h.head)) {
      return core::Fail(RequestError(address, FailureReason(rc, sent, h.received, h.head, h.error)));
    }
    const long status = h.head.status();
    const std::vector<std::string>& locations = h.head.locations;
    const auto refused = [&] {
      return "refused the redirect " + std::to_string(status) + " " + std::string(ReasonPhrase(status));
    };
    if (DropsTheBody(status) && !locations.empty()) {
      const std::string to = LocationProblem(locations).empty()
                                 ? " to " + core::Quote(RedactAddress(ResolveLocation(address, locations.front())))
                                 : "";
      return core::Fail(RequestError(
          address, refused() + to + ": following it would send the request again without its body"));
    }
    if (KeepsTheBody(status)) {
      // Its body is never the answer: it only says where the answer is.
      if (const std::string problem = LocationProblem(locations); !problem.empty()) {
        return core::Fail(RequestError(address, refused() + ": " + problem));
      }
      if (followed++ == kMaxRedirects) {
        return core::Fail(RequestError(address, "Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"));
      }
      address = CarryCredentials(address, ResolveLocation(address, locations.front()));
      if (const std::string problem = AddressProblem(address); !problem.empty()) {
        return core::Fail(RequestError(address, problem));
      }
      continue;
    }
    HttpResponse response{status, std::move(h.received.bytes)};
    h.received.bytes = std::string();
    return response;
  }
}

}  // namespace elastic
