#include "control/reply.h"

#include "core/text.h"
#include "store/store.h"

namespace pelora::control {

std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::equalFold(k, name)) return v;
  return "";
}

// Tells an absent header from one sent with an empty value, which header() reports alike.
bool Request::hasHeader(std::string_view name) const {
  for (const auto& h : headers)
    if (text::equalFold(h.first, name)) return true;
  return false;
}

void Response::setHeader(std::string_view name, std::string value) {
  // Erasing before appending leaves one entry per name: with "content-type" set, a new
  // "Content-Type" is the one pair that remains.
  std::erase_if(headers, [&](const auto& h) { return text::equalFold(h.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (text::equalFold(k, name)) return v;
  return "";
}

Reply errReply(int code, std::string_view message) {
  return {code, Body{{"status", "error"}, {"message", std::string(message)}}};
}

Reply storeErrReply(const Error& err) {
  for (const Error* known : {&store::ErrNeedAuth, &store::ErrNeedLogin, &store::ErrBadPlatform,
                             &store::ErrBadPersona, &store::ErrTooLong, &store::ErrBadShop}) {
    if (isError(err, *known)) return errReply(400, err.text());
  }
  return errReply(500, msgSaveStore);
}

void writePlain(Response& w, int code, std::string_view body) {
  w.status = code;
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.body = body;
}

void writeJSON(Response& w, int code, const Body& body) {
  // Encoded before the response is touched, so an exception leaves no half-built JSON reply
  // behind, only the plain 500.
  std::string encoded;
  try {
    json::Value obj = json::Value::object();
    for (const auto& [k, v] : body) obj[k] = v;
    encoded = json::compact(obj);
  } catch (const std::exception&) {
    writePlain(w, 500, msgEncodeReply);
    return;
  }
  w.status = code;
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.body = std::move(encoded);
}

void write(Response& w, const Reply& reply) { writeJSON(w, reply.status, reply.body); }

void writeErr(Response& w, int code, std::string_view message) { write(w, errReply(code, message)); }

}  // namespace pelora::control
