// The driver's script evaluation in the real window: every outcome of a
// script comes back as its JSON value or its error text, also for values
// the web view cannot hand over as they are, and thousands of evaluations
// that each switch the page's screen all answer. MIRVO_EVAL_STRESS sets the
// number of those (a thousand by default; a few thousand to stress it harder).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { pageMounted, startDriver } from "./driver.mjs";

const STRESS = Number(process.env.MIRVO_EVAL_STRESS ?? 1000);

describe("script evaluation in the window", () => {
  let driver;
  before(async () => {
    driver = await startDriver();
    await pageMounted(driver);
    // The sign-in screen: its mode button switches between two screens.
    await driver.waitFor(`return !!document.querySelector(".auth-form .text-button")`, { what: "the sign-in screen" });
  });
  after(() => driver?.kill());

  test("answers every kind of outcome", async () => {
    const cases = [
      ["return true", { ok: true }],
      ["return 7.5", { ok: 7.5 }],
      ["return 'ü\\u0000\"'", { ok: 'ü\u0000"' }],
      ["return null", { ok: null }],
      ["", { ok: null }],
      ["return [1, { a: [null] }]", { ok: [1, { a: [null] }] }],
      ["return await new Promise((r) => setTimeout(() => r('later'), 20))", { ok: "later" }],
      ["return NaN", { ok: null }],
      // Values the web view cannot carry as they are: their JSON.
      ["return document.body", { ok: {} }],
      ["return { node: document.createElement('p'), n: 1 }", { ok: { node: {}, n: 1 } }],
      ["return () => 1", { ok: null }],
      ["return Symbol('s')", { ok: null }],
      ["return [window.alert]", { ok: [null] }],
      ["return document.title // a trailing comment", { ok: "Mirvo Studio" }],
      ['"use strict"; undeclared = 1; return 1', { error: "ReferenceError: Can't find variable: undeclared" }],
      ["throw new Error('boom')", { error: "Error: boom" }],
      ["throw 'plain'", { error: "plain" }],
      ["await Promise.reject(new TypeError('no'))", { error: "TypeError: no" }],
      ["const a = {}; a.self = a; return a", { error: "TypeError: JSON.stringify cannot serialize cyclic structures." }],
    ];
    for (const [script, reply] of cases) {
      assert.deepEqual(await driver.send({ op: "eval", script }), reply, script);
    }
    const syntax = await driver.send({ op: "eval", script: "return )" });
    assert.match(syntax.error, /^SyntaxError/);
  });

  test(`answers ${STRESS} evaluations that each switch the screen`, async () => {
    const headings = ["Tekrar hoş geldiniz", "Stüdyo hesabınızı oluşturun"];
    // Each a script tail and a test of its value.
    const values = [
      (i) => [`return true`, (v) => v === true],
      (i) => [`return ${i}`, (v) => v === i],
      (i) => [`return "${i}"`, (v) => v === String(i)],
      (i) => [`await new Promise((r) => setTimeout(r, 0)); return document.querySelector(".auth-form h2").textContent`, (v) => headings.includes(v)],
      (i) => [`return { i: ${i}, buttons: document.querySelectorAll(".auth-form button").length }`, (v) => v?.i === i && v.buttons === 2],
    ];
    const failures = [];
    for (let i = 0; i < STRESS; i++) {
      const [tail, check] = values[i % values.length](i);
      const reply = await driver.send({
        op: "eval",
        script: `document.querySelector(".auth-form .text-button").click(); ${tail}`,
      });
      if (!("ok" in reply) || !check(reply.ok)) failures.push({ i, reply });
    }
    assert.deepEqual(failures.slice(0, 5), [], `${failures.length} of ${STRESS} evaluations failed`);
  });
});
