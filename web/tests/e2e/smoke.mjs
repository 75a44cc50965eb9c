// The page in headless Chromium against the real backend over the test transport.
//
//   node tests/e2e/smoke.mjs PATH/TO/tessork-testserver
//
// Starts the server on a free port with throwaway user folders, drives the page, and ends the
// server and the browser whatever happens.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { eventually, launchBrowser, post, runMain, startServer } from "./harness.mjs";

const serverPath = process.argv[2];
if (!serverPath) {
  console.error("usage: node tests/e2e/smoke.mjs PATH/TO/tessork-testserver");
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), "tessork-e2e-"));
/** @type {import("node:child_process").ChildProcess | undefined} */
let server;
/** @type {import("playwright-core").BrowserContext | undefined} */
let browser;

async function main() {
  const started = await startServer(serverPath, root);
  server = started.child;
  const origin = started.origin;
  browser = await launchBrowser(root);
  const page = browser.pages()[0] ?? (await browser.newPage());
  /** @type {string[]} */
  const violations = [];
  page.on("console", (m) => {
    if (m.type() === "error") violations.push(m.text());
  });

  // The page loads from the embedded assets under the policy and reaches the backend.
  const response = await page.goto(`${origin}/`);
  assert.ok(response);
  assert.match(response.headers()["content-security-policy"] ?? "", /^default-src 'self'; script-src 'self' 'sha256-/);
  await page.getByTestId("version").getByText("Version 0.2.0").waitFor();
  assert.equal(await page.getByTestId("product").textContent(), "Tessork");
  assert.equal(await page.getByTestId("transport").textContent(), "Bridge: http");
  await eventually(async () => (await (await fetch(`${origin}/test/state`)).json()).title === "Tessork 0.2.0", "the page's title");

  // An unknown command rejects with its name, from the page and from a script.
  const fromPage = await page.evaluate(async () => {
    const res = await fetch("/invoke/no_such_command", { method: "POST", body: "{}" });
    return { status: res.status, body: await res.json() };
  });
  assert.deepEqual(fromPage, { status: 400, body: "Command no_such_command not found" });
  assert.deepEqual(await post(`${origin}/invoke/no_such_command`, {}), { status: 400, body: "Command no_such_command not found" });

  // Requests from another origin are refused.
  assert.equal((await post(`${origin}/invoke/no_such_command`, {}, { Origin: "http://evil.example" })).status, 403);

  // A backend event reaches the page over the socket.
  await eventually(async () => {
    await post(`${origin}/test/emit`, { event: "menu", payload: "zoom-in" });
    return (await page.getByTestId("last-menu").textContent()) === "zoom-in";
  }, "the menu event");

  // An inline script is blocked by the policy.
  const inline = await page.evaluate(async () => {
    const violated = new Promise((resolve) =>
      document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true }),
    );
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.body.appendChild(s);
    const directive = await Promise.race([violated, new Promise((r) => setTimeout(() => r("none"), 3000))]);
    return { ran: /** @type {any} */ (window).__inlineRan === true, directive };
  });
  assert.equal(inline.ran, false);
  assert.match(String(inline.directive), /^script-src/);

  // The dialog double answers as the user would, and the pick is recorded.
  await post(`${origin}/test/dialog-answers`, ["/tmp/picked.patch", null]);
  const picks = await page.evaluate(async () => {
    const call = async (/** @type {string} */ name, /** @type {unknown} */ args) =>
      (await fetch(`/shell/${name}`, { method: "POST", body: JSON.stringify(args) })).json();
    return [await call("dialog_save", { title: "Save" }), await call("dialog_open", { directory: true })];
  });
  assert.deepEqual(picks, ["/tmp/picked.patch", null]);
  const state = await (await fetch(`${origin}/test/state`)).json();
  assert.deepEqual(state.picked, ["save /tmp/picked.patch"]);

  // Facilities outside the allow-list, and file URLs through the opener, are refused.
  assert.deepEqual(await post(`${origin}/shell/close_window`, {}), { status: 400, body: "shell facility close_window is not allowed" });
  assert.equal((await post(`${origin}/shell/open_url`, { url: "file:///etc/passwd" })).status, 400);

  // The refusals provoked above show as console errors; anything else is a fault of the page.
  const unexpected = violations.filter((v) => !/Content Security Policy|inline script|status of 40[03]/i.test(v));
  assert.deepEqual(unexpected, []);
  console.log("browser smoke test passed");
}

await runMain(main, async () => {
  await browser?.close().catch(() => {});
  server?.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
});
