/*
 * Builds error chains: wrapping copies the error into a new one as its cause, and a sentinel is
 * recognised by the address of its id, not its text.
 */
#include "core/error.h"

namespace pelora {

Error Error::sentinel(std::string text) {
  Error e(std::move(text));
  e.id_ = std::make_shared<const int>(0);
  return e;
}

Error Error::wrap(std::string_view context) const {
  std::string text(context);
  text += ": ";
  text += text_;
  return wrapAs(std::move(text));
}

Error Error::wrapAs(std::string text) const {
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(*this);
  return e;
}

bool Error::is(const Error& target) const {
  // Without this, two null ids would compare equal.
  if (!target.id_) return false;
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->id_ == target.id_) return true;
  return false;
}

}  // namespace pelora
