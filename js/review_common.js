// Helpers shared by the review scripts that read an owner site's screen (Baemin, Coupang Eats).
// Like service_popup.js this file holds only function declarations; the agent puts it inside
// each review script's function body, after dismissChangedPopup (see README.md here).

// A plain timer: the review scripts never wait for page events.
function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Up to five passes of the pop-up dismisser, stopping after the first pass that closed nothing.
// The outcome ("closed", "blocked" or "absent") is kept in window.__vantoPopup and returned.
function clearPopups() {
  let closed = false;
  let blocked = false;
  for (let pass = 0; pass < 5; pass++) {
    const state = dismissChangedPopup();
    if (state === 'closed') {
      closed = true;
      continue;
    }
    if (state === 'blocked') blocked = true;
    break;
  }
  const outcome = closed ? 'closed' : blocked ? 'blocked' : 'absent';
  window.__vantoPopup = outcome;
  return outcome;
}

// The JSON text of a result, with the last pop-up outcome as "popup".
function stamp(result) {
  if (window.__vantoPopup) result.popup = window.__vantoPopup;
  return JSON.stringify(result);
}
