// What the web view's server and its services share: a request as a service sees it, its
// response, the table of routes, and the one way a service fails (HttpError).
//
// The server (server.h) checks access (token, Host, Origin) before any route runs; a route
// sees only requests that passed. A route that throws HttpError answers with its status; a
// gnx::Error (a value that fails a check, a device that does not answer) answers 422; both as
// {"schema": "ddhost-error/1", "message": ...} plus what the error adds.
#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace gnx::web {

using Json = nlohmann::ordered_json;

struct Request {
  std::string method;  // "GET" or "POST"
  std::string path;    // "/api/menu", without the query
  std::map<std::string, std::string> query;
  std::string body;
  std::string content_type;
  // The event stream (one per page) the request comes from: header X-Ddhost-Stream, "" when none.
  std::string stream;
  // The language the page shows: ?lang=, else the server's (--lang).
  std::string language;
};

struct Response {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Disposition and the like
};

// A JSON response: the document indented by 2, ending with a newline, as ddhost --json prints it.
Response JsonResponse(const Json& doc, int status = 200);

// A failure with its HTTP status: 400 a request the API cannot act on, 404 no such thing,
// 409 the device is busy (a method runs), 422 a value or a device that says no, 503 the
// device does not answer. `detail` is merged into the error document ("variable": NAME...).
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, const std::string& message, Json detail = Json::object())
      : std::runtime_error(message), status_(status), detail_(std::move(detail)) {}
  int status() const { return status_; }
  const Json& detail() const { return detail_; }

 private:
  int status_;
  Json detail_;
};

// The error document of a failure: {"schema": "ddhost-error/1", "message", ...detail}.
Response ErrorResponse(int status, const std::string& message, const Json& detail = Json::object());

// The body as JSON, or HttpError 400 naming what is wrong with it.
Json ParseBody(const Request& request);

using Handler = std::function<Response(const Request&)>;

// One row of the API. Every route that changes anything is a POST.
struct Route {
  std::string method;
  std::string path;
  Handler handler;
};

}  // namespace gnx::web
