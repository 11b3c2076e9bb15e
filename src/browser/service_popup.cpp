#include "browser/service_popup.h"

#include "browser/cdp.h"
#include "core/text.h"
#include "embedded/scripts.h"

namespace pelora::browser {

std::string_view dismissChangedPopupSource() { return embedded::scripts_service_popup_js_text(); }

const std::string& servicePopupExpr() {
  // Built once, on first use. The newline after the marker ends that JavaScript comment, which
  // would otherwise swallow the function's first line.
  static const std::string expr = "(() => {\n// service-popup-close\n" + std::string(dismissChangedPopupSource()) +
                                  "\nreturn dismissChangedPopup();\n})()";
  return expr;
}

std::string popupState(std::string_view raw) {
  std::string state = text::trim(raw);
  if (state == "closed" || state == "blocked") return state;
  return "absent";
}

Result<std::string> dismissServicePopup(const Context& ctx, const cdpPage& page) {
  auto raw = cdpEvaluate(ctx, page, servicePopupExpr());
  if (!raw) return fail(raw.error());
  return popupState(*raw);
}

}  // namespace pelora::browser
