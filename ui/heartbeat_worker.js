// The wizard page's heartbeat, sent from a worker: browsers slow the timers
// of a hidden tab down to about one a minute, past the server's 30-second
// time-out, but not the timers of its workers.
"use strict";
const beat = () => fetch("/api/heartbeat", { method: "POST" }).catch(() => {});
beat();
setInterval(beat, 10000);
