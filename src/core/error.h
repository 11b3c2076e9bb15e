#pragma once
// Errors as values. An Error carries its full text, an optional identity (shared by every
// copy of a sentinel such as store::ErrTooLong) and the error it wraps, so that callers can
// recognise a sentinel however deeply it has been wrapped.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace pelora {

class Error {
public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // A fixed error value recognised by identity (declare once, `inline const`).
  static Error sentinel(std::string text);

  // A new error "context: <this text>" that wraps this one.
  Error wrap(std::string_view context) const;
  // A new error with its own text that still wraps this one (for identity checks).
  Error wrapAs(std::string text) const;

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or one it wraps has the identity of `target`.
  bool is(const Error& target) const;

private:
  std::string text_;
  std::shared_ptr<const int> id_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(const Error& err) { return std::unexpected(err); }

inline bool isError(const Error& err, const Error& target) { return err.is(target); }
template <class T>
bool isError(const Result<T>& r, const Error& target) { return !r && r.error().is(target); }

}  // namespace pelora
