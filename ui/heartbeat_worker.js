// The wizard page's heartbeat, sent from a worker: browsers slow the timers
// of a hidden tab down to about one a minute, past the server's 30-second
// time-out, but not the timers of its workers. The page hands over the
// access token first (a worker has no session storage).
"use strict";
let token = "";
const beat = () => fetch("/api/heartbeat", { method: "POST", headers: { "X-Tarnwick-Token": token } }).catch(() => {});
onmessage = (e) => {
  const first = !token;
  token = String((e.data && e.data.token) || "");
  if (first) { beat(); setInterval(beat, 10000); }
};
