// The self-updater from the page to the installed file: a real HTTPS endpoint on 127.0.0.1 with
// a certificate made for the test serves a release description and a payload signed by the real
// minisign; the card walks available → downloading → installed → restart, and an update whose
// signature does not hold ends in the error card with the installed file untouched.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import { gzipSync } from "node:zlib";
import { join } from "node:path";
import type { Locator, Page } from "@playwright/test";
import { expect, pageReady, test } from "./fixtures";

/** The endpoint of one test: it sends the first half of the payload, then waits for `finish`. */
interface Endpoint {
  server: Server;
  root: string;
  target: string;
  payload: Buffer;
  finish(): void;
}

let endpoint: Endpoint | null = null;

function run(cwd: string, program: string, args: string[]) {
  execFileSync(program, args, { cwd, stdio: "ignore" });
}

/** Makes the certificate, the keys, the installed stand-in and the signed payload. */
async function makeEndpoint(root: string, signWith: "key" | "other"): Promise<string[]> {
  const dir = join(root, "release");
  mkdirSync(dir, { recursive: true });
  run(dir, "openssl", [
    "req",
    "-x509",
    "-newkey",
    "ec",
    "-pkeyopt",
    "ec_paramgen_curve:prime256v1",
    "-nodes",
    "-keyout",
    "key.pem",
    "-out",
    "cert.pem",
    "-days",
    "2",
    "-subj",
    "/CN=127.0.0.1",
    "-addext",
    "subjectAltName=IP:127.0.0.1",
  ]);
  run(dir, "minisign", ["-G", "-W", "-p", "key.pub", "-s", "key.sec"]);
  run(dir, "minisign", ["-G", "-W", "-p", "other.pub", "-s", "other.sec"]);

  const bin = join(root, "bin");
  mkdirSync(bin, { recursive: true });
  const target = join(bin, "tessork");
  writeFileSync(target, "#!/bin/sh\nexit 3\n");
  chmodSync(target, 0o755);
  // The new version: the build's stand-in executable, which answers --version as 0.3.0 and
  // records its start beside itself; the random tail (never loaded) makes the download long
  // enough to show its progress in MB.
  const standIn = process.env.TESSORK_UPDATE_STAND_IN ?? "";
  if (!standIn) throw new Error("TESSORK_UPDATE_STAND_IN names no stand-in executable");
  const payload = gzipSync(Buffer.concat([readFileSync(standIn), randomBytes(3 * 1048576)]), { level: 1 });
  writeFileSync(join(dir, "new.gz"), payload);
  run(dir, "minisign", ["-S", "-s", `${signWith}.sec`, "-m", "new.gz", "-x", "new.gz.minisig", "-t", "tessork 0.3.0 tessork-0.3.0-linux-amd64.gz"]);

  let finish = () => {};
  const held = new Promise<void>((resolve) => (finish = resolve));
  let release = "";
  const server = createServer({ key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) }, (req, res) => {
    if (req.url === "/release.json") {
      res.writeHead(200, { "Content-Type": "application/json" }).end(release);
    } else if (req.url === "/new.gz") {
      res.writeHead(200, { "Content-Type": "application/gzip", "Content-Length": payload.length });
      const half = Math.floor(payload.length / 2);
      res.write(payload.subarray(0, half));
      void held.then(() => res.end(payload.subarray(half)));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as { port: number }).port;
  release = JSON.stringify({
    version: "0.3.0",
    date: "2026-12-01T10:00:00Z",
    notes: "Faster graph.\n<b>not markup</b>",
    url: `https://127.0.0.1:${port}/new.gz`,
    signature: readFileSync(join(dir, "new.gz.minisig"), "utf8"),
  });
  endpoint = { server, root, target, payload, finish };
  return [
    "--update-endpoint",
    `https://127.0.0.1:${port}/release.json`,
    "--update-ca",
    join(dir, "cert.pem"),
    "--update-key",
    readFileSync(join(dir, "key.pub"), "utf8"),
    "--update-target",
    target,
  ];
}

test.afterEach(async () => {
  if (!endpoint) return;
  endpoint.finish();
  const server = endpoint.server;
  endpoint = null;
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

/** The page at start: its check found the release, and the pill opens the settings. */
async function openFromPill(page: Page, origin: string) {
  await page.goto(`${origin}/`);
  await pageReady(page);
  const pill = page.getByRole("button", { name: "v0.3.0" });
  await expect(pill).toHaveAttribute("title", "Tessork v0.3.0 is available! Click to inspect in Settings.");
  // The pill leads with the download icon, drawn at 13 px: the same drawing as the install button's.
  const icon = pill.locator("svg");
  await expect(icon).toBeVisible();
  expect(await icon.evaluate((svg) => svg.getBoundingClientRect().width)).toBe(13);
  const drawing = (svg: Locator) => svg.locator("path").evaluateAll((paths) => paths.map((p) => p.getAttribute("d")));
  const pillDrawing = await drawing(icon);
  expect(pillDrawing.length).toBeGreaterThan(0);
  await pill.click();
  const dialog = page.getByTestId("settings-dialog");
  await dialog.getByRole("button", { name: "Check for Updates" }).click();
  const card = dialog.getByTestId("update-card");
  await expect(card).toContainText("v0.3.0 Available");
  await expect(card).toContainText("2026-12-01");
  await expect(card.getByText("Release Notes:")).toBeVisible();
  await expect(card.locator("pre")).toHaveText("Faster graph.\n<b>not markup</b>");
  expect(await drawing(card.getByRole("button", { name: "Download & Install" }).locator("svg"))).toEqual(pillDrawing);
  return { dialog, card };
}

test.describe("a release signed with the build's key", () => {
  test.use({ serverArgs: { make: (root) => makeEndpoint(root, "key") } });

  test("is downloaded with its progress, installed, and started by the restart", async ({ page, backend }) => {
    const { dialog, card } = await openFromPill(page, backend.origin);
    await card.getByRole("button", { name: "Download & Install" }).click();
    // Half of the file is in; the server holds the rest.
    await expect(card).toContainText("Downloading update… 50%");
    const total = (endpoint!.payload.length / 1048576).toFixed(1);
    await expect(card).toContainText(`MB / ${total} MB`);
    await expect(card.getByRole("progressbar", { name: "Update download" })).toHaveAttribute("aria-valuenow", "50");
    await expect(dialog.getByRole("button", { name: "Check for Updates" })).toBeDisabled();
    // Nothing is in place before the whole file is in and checked.
    expect(readFileSync(endpoint!.target, "utf8")).toBe("#!/bin/sh\nexit 3\n");
    endpoint!.finish();
    await expect(card).toContainText("Update downloaded successfully! Restart to apply.");
    const installed = readFileSync(endpoint!.target);
    expect(installed.subarray(0, 4).toString("latin1")).toBe("\x7fELF");
    expect(installed.length).toBeGreaterThan(3 * 1048576);

    await card.getByRole("button", { name: "Restart Tessork" }).click();
    await expect.poll(() => existsSync(`${endpoint!.target}.started`)).toBe(true);
    await expect.poll(async () => (await backend.state()).restarts).toBe(1);
  });
});

test.describe("a release signed with another key", () => {
  test.use({ serverArgs: { make: (root) => makeEndpoint(root, "other") } });

  test("is refused before anything is downloaded, and Retry checks again", async ({ page, backend }) => {
    const { dialog, card } = await openFromPill(page, backend.origin);
    await card.getByRole("button", { name: "Download & Install" }).click();
    await expect(card).toHaveAttribute("role", "alert");
    await expect(card).toContainText(
      /^\s*The update was not installed: it was signed with the key [0-9A-F]{16}, not with this build's key [0-9A-F]{16}\.\s*Retry$/,
    );
    expect(readFileSync(endpoint!.target, "utf8")).toBe("#!/bin/sh\nexit 3\n");
    await card.getByRole("button", { name: "Retry" }).click();
    await expect(dialog.getByTestId("update-card")).toContainText("v0.3.0 Available");
  });
});
