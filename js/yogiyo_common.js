// Helpers shared by the scripts that call the Yogiyo owner API from inside the logged-in owner
// site with the site's own token and cookies (yogiyo_reviews.js, yogiyo_reply.js). Function
// declarations only.

// The store in the page address (/vendor/{id}/…, or a store or vendor ID in the query), or ''.
function yogiyoStoreFromAddress() {
  const path = /vendor\/(\d+)/.exec(location.pathname);
  if (path) return path[1];
  for (const [name, value] of new URLSearchParams(location.search)) {
    if (!/^(store|vendor)[_-]?id$/i.test(name)) continue;
    const digits = /\d+/.exec(value);
    if (digits) return digits[0];
  }
  return '';
}

// The site's headers for the owner API: its token from local storage ("accessToken", "token",
// or else the first item whose name ends in "token", as the site's releases have named it).
function yogiyoHeaders() {
  const h = { Accept: 'application/json' };
  let token = '';
  try {
    token = localStorage.getItem('accessToken') || localStorage.getItem('token') || '';
    for (let i = 0; token === '' && i < localStorage.length; i++) {
      const name = localStorage.key(i);
      if (/token$/i.test(name || '')) token = localStorage.getItem(name) || '';
    }
  } catch (e) {}
  if (token) h.Authorization = token.startsWith('Bearer') ? token : 'Bearer ' + token;
  return h;
}

// A GET of the owner API at `api` + `path`, as the site makes it.
function yogiyoAsk(api, path) {
  return fetch(api + path, { method: 'GET', headers: yogiyoHeaders(), credentials: 'include' });
}

// The rows of an answer that is a list, or that holds one under "data" or "results".
function listOf(value) {
  if (Array.isArray(value)) return value;
  if (value && typeof value === 'object') {
    if (Array.isArray(value.data)) return value.data;
    if (Array.isArray(value.results)) return value.results;
  }
  return [];
}

function idText(value) {
  return value == null ? '' : String(value).trim();
}

// The shop's store: from the page address, or else the first of the vendor list; '' when neither.
async function yogiyoStore(api) {
  const here = yogiyoStoreFromAddress();
  if (here !== '') return here;
  const res = await yogiyoAsk(api, '/vendor/?is_contracted=1');
  if (!res.ok) return '';
  const first = listOf(await res.json())[0];
  return first && typeof first === 'object' ? idText(first.id) || idText(first.pk) : '';
}
