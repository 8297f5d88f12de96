// The access token of this server start: the address the page was opened
// with carries it once (?token=...); it is taken out of the address at once
// and kept in this tab's session storage, which only pages of this origin
// (this server's port) can read. Every request to the server sends it in the
// X-Tarnwick-Token header (tarnwickFetch). A page opened from file:// has
// none and needs none.
"use strict";
const TARNWICK_TOKEN = (() => {
  const key = "tarnwick_token";
  let token = "";
  try {
    const params = new URLSearchParams(location.search);
    token = params.get("token") || "";
    if (token) {
      sessionStorage.setItem(key, token);
      params.delete("token");
      const query = params.toString();
      history.replaceState(history.state, "", location.pathname + (query ? "?" + query : "") + location.hash);
    } else {
      token = sessionStorage.getItem(key) || "";
    }
  } catch (e) { /* no storage (file://): no token */ }
  return token;
})();
function tarnwickFetch(path, opts = {}) {
  const headers = Object.assign({}, opts.headers || {});
  if (TARNWICK_TOKEN) headers["X-Tarnwick-Token"] = TARNWICK_TOKEN;
  return fetch(path, Object.assign({}, opts, { headers }));
}
// An address of this server for a new tab, which has no session storage of
// its own yet: the token goes along once, and that page takes it out again.
function tarnwickAddress(path) {
  if (!TARNWICK_TOKEN) return path;
  return path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(TARNWICK_TOKEN);
}
