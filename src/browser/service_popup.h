#pragma once
// Service pop-ups that cover an owner site after login: the page function that closes one of
// them (js/service_popup.js), the expression the login evaluates, and reading its answer.
#include <string>
#include <string_view>

#include "browser/cdp.h"
#include "core/context.h"
#include "core/error.h"

namespace pelora::browser {

// The declaration `function dismissChangedPopup() {…}`, for scripts that carry it themselves.
std::string_view dismissChangedPopupSource();
// The self-invoking expression, marked "service-popup-close", that calls it once.
const std::string& servicePopupExpr();
// "closed" or "blocked" as given (trimmed); anything else is "absent".
std::string popupState(std::string_view raw);
// Evaluates the pop-up expression in the page (8 s) and reads its answer.
Result<std::string> dismissServicePopup(const Context& ctx, const cdpPage& page);

}  // namespace pelora::browser
