// The bridge's replies under load in the real window: thousands of calls in
// flight at once, each answered from a worker thread, while the main loop
// is kept busy by the page. Every reply arrives and the window lives, and
// the window runs with a check that aborts it the moment a reply or a
// script object of one is answered or released off its main thread.
// MIRVO_REPLY_STRESS sets the number of calls (20,000 by default).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import path from "node:path";
import { buildDir, pageMounted, startDriver } from "./driver.mjs";

const CALLS = Number(process.env.MIRVO_REPLY_STRESS ?? 20000);
const WAVE = 500;

describe("the bridge's replies", () => {
  let driver;
  before(async () => {
    driver = await startDriver({ env: { LD_PRELOAD: path.join(buildDir, "libmirvo-main-thread-check.so") } });
    await pageMounted(driver);
  });
  after(() => driver?.kill());

  test(`answers ${CALLS} overlapping calls, each from a worker thread`, async () => {
    const missing =
      "invalid args `selectedBaseFilenames` for command `scan_raws`: command scan_raws missing required key " +
      "selectedBaseFilenames";
    let wrong = [];
    for (let done = 0; done < CALLS; done += WAVE) {
      // Waves of calls whose arguments the task reads (and refuses) on a
      // worker, while timers keep the main loop turning between replies.
      const reply = await driver.send({
        op: "eval",
        script: `
          let ticking = true;
          const tick = () => { if (ticking) setTimeout(tick, 0); };
          tick();
          const calls = Array.from({ length: ${WAVE} }, (_, i) =>
            window.__MIRVO_BRIDGE__.invoke("scan_raws", { n: i }).then((ok) => ({ ok }), (error) => error));
          const replies = await Promise.all(calls);
          ticking = false;
          return replies.filter((r) => r !== ${JSON.stringify(missing)}).slice(0, 3);`,
      });
      const exited = await Promise.race([driver.exited, new Promise((r) => setImmediate(() => r(null)))]);
      assert.equal(exited, null, `the window ended after ${done} calls: ${JSON.stringify(exited)}\n${driver.stderr()}`);
      assert.ok("ok" in reply, `wave after ${done} calls: ${JSON.stringify(reply)}`);
      wrong = wrong.concat(reply.ok);
    }
    assert.deepEqual(wrong.slice(0, 3), []);
    assert.equal(await driver.eval(`return document.readyState`), "complete");
  });
});
