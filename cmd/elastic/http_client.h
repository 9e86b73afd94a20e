#pragma once
// A small HTTP client over libcurl for the search requests: every request
// of a run goes over one kept-alive connection, opened again when the
// service closes it.

#include <memory>
#include <string>
#include <string_view>

#include "lib/core/error.h"

namespace elastic {

// A status and the whole body of an answer.
struct HttpResponse {
  long status = 0;
  std::string body;
};

// The client of one run, meant to be used again for every request of it:
// the connection an answer came over is kept open and the next request goes
// over it, as long as nothing waits on it; no answer, however malformed,
// carries anything over to the next request but that connection. Before
// every request that goes out (the first of a call, one a redirect leads
// to, one sent again), the kept-alive connections are checked without
// blocking; one that has bytes waiting or was closed (a 408 sent at the
// service's keep-alive time-out, an answer nobody asked for, a close) is
// closed, and the request goes out on a fresh connection. An answer that
// arrives after the request went out is that request's answer. A request
// whose answer brought no whole status line over a reused connection (the
// service closed or reset the kept-alive connection under it, whether it
// said so or not) is sent once more on a fresh connection, each time that
// happens, and its outcome is that of the request sent again; on a fresh
// connection that fails ("Empty reply from server" when nothing came).
//
// One thread at a time: a client may move to another thread between calls
// but is never used from two at once. It owns everything it holds: nothing
// given to a call needs to outlive the call, and nothing it returns refers
// back to it. Open() starts the library's global state and the destructor
// stops it again, so neither may run while another thread starts or stops
// that state. A moved-from client may only be destroyed or assigned to.
class HttpClient {
 public:
  // A client with the library's defaults: no time limit on a request,
  // proxies taken from the environment but never used for the loopback
  // address (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, localhost), redirects
  // followed as below. Fails only when the library cannot
  // start.
  static core::Result<HttpClient> Open();

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends a GET request for `url` carrying `body`, with the header
  // "Content-Type: `content_type`", and reads the answer to its end, whatever
  // its status. No request is sent to an address that AddressProblem
  // (address.h) refuses: one without the scheme http or https or without a
  // host, or one the library's URL parser refuses. Only the redirects that
  // keep the method and body (307, 308) are followed, and only to one
  // Location with a value: up to 10 in a row, each with the same body and
  // its answer's body dropped, to the address ResolveLocation gives, which
  // must pass the same check; credentials go along as CarryCredentials says:
  // to the same scheme, host and port, never to another host. A 307 or 308
  // without a Location, with an empty one or with more than one is refused,
  // its body never read as the answer; so is one that would send the
  // request again without its body (301, 302, 303) with any Location field;
  // any other 3xx is the answer itself. A folded header line (one beginning
  // with a blank) continues the field before it. The framing of an answer
  // with a body is judged once its header is whole, before the library
  // reads the body, as FramingProblem (framing.h) says. Fails when the
  // request cannot be made or sent (the address's problem or the library's
  // reason), the answer cannot be read, it ended inside its header (`the
  // answer ended inside its header, after "WHAT CAME"`: its first 200 bytes
  // at most, as core::Quote shows them), its status line cannot be read
  // (`the answer's status line cannot be read: "LINE"`: not "HTTP/", the
  // version, a blank and three digits), the first line of its header is a
  // folded one, with no field to continue, its framing is refused
  // (FramingProblem's message), it is a 101 Switching Protocols (never
  // asked for), or a redirect is refused or one too many:
  // `Get "ADDRESS": ` and the reason (RequestError), naming the address of
  // the request that failed, redirects followed included, with any password
  // in an address shown as "xxxxx" (for an address refused, at the widest:
  // PasswordRange).
  core::Result<HttpResponse> Get(std::string_view url, std::string_view body, std::string_view content_type);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The host list that is never reached through a proxy: the loopback names
// and addresses, joined with `from_environment` (the "no_proxy" setting, or
// empty); "*" stays alone, since it already names every host.
std::string NoProxyList(std::string_view from_environment);

}  // namespace elastic
