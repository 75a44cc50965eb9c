// What the browser tests share: the test server on a free port with throwaway user folders,
// headless Chromium with a new empty profile, and small waiting and posting helpers.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

/**
 * Starts the server; resolves with the child and the origin from its first line.
 * @param {string} serverPath @param {string} root @param {Record<string, string>} [env]
 * @returns {Promise<{ child: import("node:child_process").ChildProcess, origin: string }>}
 */
export function startServer(serverPath, root, env = {}) {
  const child = spawn(serverPath, ["--port", "0"], {
    env: { ...process.env, XDG_CONFIG_HOME: join(root, "config"), HOME: join(root, "home"), ...env },
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the test server did not start")), 10000);
    child.once("exit", (code) => reject(new Error(`the test server ended with ${code}`)));
    if (!child.stdout) return reject(new Error("no server output"));
    createInterface({ input: child.stdout }).once("line", (line) => {
      clearTimeout(timer);
      const m = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (m) resolve({ child, origin: m[1] });
      else reject(new Error(`unexpected first line: ${line}`));
    });
  });
}

/** Headless Chromium as this machine runs it, with a new empty profile under `root`. @param {string} root */
export function launchBrowser(root) {
  return chromium.launchPersistentContext(join(root, "chromium"), {
    executablePath: process.env.TESSORK_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** @param {() => Promise<boolean>} check @param {string} what */
export async function eventually(check, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** @param {string} url @param {unknown} body @param {Record<string, string>} [headers] */
export async function post(url, body, headers = {}) {
  const res = await fetch(url, { method: "POST", body: JSON.stringify(body), headers });
  return { status: res.status, body: await res.json() };
}

/**
 * Runs a test's body, then its clean-up whatever happened, and ends the process with the
 * body's outcome.
 * @param {() => Promise<void>} body @param {() => Promise<void>} cleanup
 */
export async function runMain(body, cleanup) {
  let failed = false;
  try {
    await body();
  } catch (error) {
    failed = true;
    console.error(error);
  } finally {
    await cleanup();
  }
  process.exit(failed ? 1 : 0);
}
