#include "wire/vocabulary.h"

#include "core/text.h"

namespace pelora::wire {

bool blockedReason(std::string_view reason) {
  return reason == reasonCredentials || reason == reasonCaptcha || reason == reasonLocked || reason == reasonForm;
}

bool readFailureWord(std::string_view word) {
  for (auto w : {readLogin, readNetwork, readNoScreen, readSiteChanged, readPopup, readLargeDrop, readNotSaved, readLeftOut})
    if (word == w) return true;
  return false;
}

bool linkPairOK(std::string_view link, std::string_view reason) {
  if (link == linkWaiting) return reason == reasonOther;
  if (link == linkBlocked) return blockedReason(reason);
  if (link == linkOK) return reason.empty();
  return false;
}

std::optional<std::string> personaCode(std::string_view name) {
  std::string n = text::toLower(text::trim(name));
  // A blank name counts as cheerful, and " Polite " is trimmed and lowered to match too. An
  // unknown name gives nullopt, so callers can tell it from the default.
  if (n.empty() || n == personaCheerful || n == "polite" || n == "cheerful" || n == "유쾌" || n == "정중" ||
      n == "유쾌정중")
    return std::string(personaCheerful);
  if (n == personaGushing || n == "오글" || n == "오글오글") return std::string(personaGushing);
  return std::nullopt;
}

}  // namespace pelora::wire
