#pragma once
// A small HTTP client over libcurl for the search requests: one handle, so
// one kept-alive connection serves every request of a run.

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

class HttpClient {
 public:
  // A client with the library's defaults: no time limit on a request,
  // proxies taken from the environment but never used for the loopback
  // address, redirects followed. Fails only when the library cannot start.
  static core::Result<HttpClient> Open();

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends a GET request for `url` carrying `body`, with the header
  // "Content-Type: `content_type`", and reads the answer to its end, whatever
  // its status. Fails when the request cannot be made or sent or the answer
  // cannot be read: `Get "URL": ` and the library's reason, with any password
  // in the URL shown as "xxxxx".
  core::Result<HttpResponse> Get(std::string_view url, std::string_view body, std::string_view content_type);

 private:
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// `url` with the password of its user information, if any, replaced by
// "xxxxx", so that it can be shown.
std::string RedactUrl(std::string_view url);

// The host list that is never reached through a proxy: the loopback names
// and addresses, joined with `from_environment` (the "no_proxy" setting, or
// empty); "*" stays alone, since it already names every host.
std::string NoProxyList(std::string_view from_environment);

}  // namespace elastic
