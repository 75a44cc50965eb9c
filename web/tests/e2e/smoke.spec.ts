// The embedded page under its policy, the test transport's refusals, events, and the dialog double.
import { expect, ipc, pageReady, test } from "./fixtures";
import { projectVersion } from "./version";

test("the page loads under its policy and reaches the backend", async ({ page, backend }) => {
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  const response = await page.goto(`${backend.origin}/`);
  expect(response?.headers()["content-security-policy"] ?? "").toMatch(/^default-src 'self'; script-src 'self' 'sha256-/);
  await pageReady(page);
  expect(await page.evaluate(() => document.title)).toBe("Tessork");
  const version = await page.evaluate(() =>
    (window as unknown as { __tessorkIpc: { shellCall(n: string): Promise<unknown> } }).__tessorkIpc.shellCall("app_version"),
  );
  expect(version).toMatchObject({ name: "Tessork", version: projectVersion });
  await expect.poll(async () => (await backend.state()).title).toMatch(/^Tessork/);

  // An unknown command rejects with its name, through the page's module and from a script.
  expect(await ipc(page, "no_such_command")).toEqual({ ok: false, error: "Command no_such_command not found" });
  expect(await backend.post("/invoke/no_such_command", {})).toEqual({ status: 400, body: "Command no_such_command not found" });
  // Requests from another origin are refused.
  expect((await backend.post("/invoke/no_such_command", {}, { Origin: "http://evil.example" })).status).toBe(403);

  // An inline script is blocked by the policy.
  const inline = await page.evaluate(async () => {
    const violated = new Promise((resolve) => document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective), { once: true }));
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.body.appendChild(s);
    const directive = await Promise.race([violated, new Promise((r) => setTimeout(() => r("none"), 3000))]);
    return { ran: (window as unknown as { __inlineRan?: boolean }).__inlineRan === true, directive };
  });
  expect(inline.ran).toBe(false);
  expect(String(inline.directive)).toMatch(/^script-src/);

  // The refusals provoked above show as console errors; anything else is a fault of the page.
  expect(errors.filter((v) => !/Content Security Policy|inline script|status of 40[03]/i.test(v))).toEqual([]);
});

test("a backend event reaches the page's listeners over the socket", async ({ page, backend }) => {
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await page.evaluate(() => {
    const w = window as unknown as { __menus: string[]; __tessorkIpc: { on(e: string, h: (p: string) => void): void } };
    w.__menus = [];
    w.__tessorkIpc.on("menu", (id) => w.__menus.push(id));
  });
  await expect
    .poll(async () => {
      await backend.emit("menu", "shortcuts-test");
      return page.evaluate(() => (window as unknown as { __menus: string[] }).__menus.includes("shortcuts-test"));
    })
    .toBe(true);
});

test("the dialog double answers as the user would; facilities outside the allow-list are refused", async ({ page, backend }) => {
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await backend.dialogAnswers(["/tmp/picked.patch", null]);
  const picks = await page.evaluate(async () => {
    const w = window as unknown as { __tessorkIpc: { shellCall(n: string, a: unknown): Promise<unknown> } };
    return [await w.__tessorkIpc.shellCall("dialog_save", { title: "Save" }), await w.__tessorkIpc.shellCall("dialog_open", { directory: true })];
  });
  expect(picks).toEqual(["/tmp/picked.patch", null]);
  expect((await backend.state()).picked).toEqual(["save /tmp/picked.patch"]);

  expect(await backend.post("/shell/close_window", {})).toEqual({ status: 400, body: "shell facility close_window is not allowed" });
  expect((await backend.post("/shell/open_url", { url: "file:///etc/passwd" })).status).toBe(400);
});
