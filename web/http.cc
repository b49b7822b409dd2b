/*
 * Builds JSON responses and parses request bodies; an error document starts with its schema and
 * message and then takes every key of the detail, so a detail key named message or schema replaces
 * that field.
 */
#include "web/http.h"

namespace gnx::web {

Response JsonResponse(const Json& doc, int status) {
  Response r;
  r.status = status;
  r.body = doc.dump(2) + "\n";
  return r;
}

Response ErrorResponse(int status, const std::string& message, const Json& detail) {
  Json doc = {{"schema", "ddhost-error/1"}, {"message", message}};
  for (const auto& [key, value] : detail.items()) doc[key] = value;
  return JsonResponse(doc, status);
}

Json ParseBody(const Request& request) {
  if (request.body.empty()) throw HttpError(400, "the request has no body; it takes a JSON object");
  Json doc = Json::parse(request.body, nullptr, false);
  if (doc.is_discarded()) throw HttpError(400, "the request's body is not JSON");
  if (!doc.is_object()) throw HttpError(400, "the request's body is not a JSON object");
  return doc;
}

}  // namespace gnx::web
