// The real program started for a script that drives its window: throwaway user folders, its web
// inspector on a free local port, the inspector protocol that runs script in its page, and its
// X window found, measured, resized and clicked in with xdotool.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { join } from "node:path";

// Node.js 18 (Debian 12's) has no WebSocket of its own: the page's packages bring one.
const WebSocket = createRequire(new URL("../../web/package.json", import.meta.url))("ws");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// How many times slower than on an idle machine this run goes (scripts/test measures it with
// scripts/time-factor): the drivers' waits grow by it, so that a busy machine makes them slower,
// not failed. 1 when unset or not a number above 1.
const measured = Number(process.env.TESSORK_TIME_FACTOR);
export const timeFactor = Number.isFinite(measured) && measured > 1 ? measured : 1;
/// `n` (milliseconds, seconds or a count of polls) grown by the run's factor.
export const scaled = (n) => Math.ceil(n * timeFactor);

/// Asks `test` every 100 ms until it gives a truthy value, and gives that value; a throw counts as
/// not yet. Fails naming `what` once `ms` have passed, with `detail()` after the message.
export async function until(what, test, ms = scaled(60000), detail = () => "") {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) {
    const v = await Promise.resolve().then(test).catch(() => null);
    if (v) return v;
  }
  throw new Error(`timed out waiting for ${what}${detail()}`);
}

/// The last of `read()`'s values, read every 200 ms until `ok` holds for one or `ms` have passed:
/// a layout gets a moment to settle (fonts, observers) before it is judged.
export async function settled(read, ok, ms = scaled(10000)) {
  let value;
  for (const end = Date.now() + ms; Date.now() < end; await sleep(200)) {
    value = await read();
    if (ok(value)) break;
  }
  return value;
}

/// xdotool with `args`; gives what it printed.
export const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8" });

/// An X window's place on the screen and its size.
export function geometry(id) {
  const g = xdo("getwindowgeometry", "--shell", id);
  const n = (k) => Number(new RegExp(`^${k}=(-?\\d+)$`, "m").exec(g)[1]);
  return { x: n("X"), y: n("Y"), width: n("WIDTH"), height: n("HEIGHT") };
}

/// Moves the pointer to the screen's point (x, y), rests there `hoverMs`, and clicks, as a person does.
export async function clickAt(x, y, hoverMs = 0) {
  xdo("mousemove", "--sync", String(x), String(y));
  if (hoverMs > 0) await sleep(hoverMs);
  xdo("click", "1");
}

/// The program's main window (the process `child`'s first visible one) and the page in it, which
/// `inspector` drives. `size` and `page` are the window's and the page's sizes when it was found;
/// `frame` is what the window draws around the page (its menu bar, above it).
export async function programWindow(child, inspector) {
  const id = xdo("search", "--sync", "--onlyvisible", "--pid", String(child.pid)).trim().split("\n")[0];
  const inner = () => inspector.evaluate(`[window.innerWidth, window.innerHeight]`);
  const { width, height } = geometry(id);
  const [pageWidth, pageHeight] = await inner();
  const frame = { width: width - pageWidth, height: height - pageHeight };
  return {
    id,
    size: [width, height],
    page: [pageWidth, pageHeight],
    frame,
    geometry: () => geometry(id),
    /// Sizes the window as the user sees it, `w`×`h`, and waits until the page has its share.
    async resize(w, h) {
      xdo("windowsize", "--sync", id, String(w), String(h));
      const [pw, ph] = [w - frame.width, h - frame.height];
      await until(`the page at ${pw}×${ph}`, async () => {
        const [iw, ih] = await inner();
        return iw === pw && ih === ph;
      });
    },
    /// A real click at the page's point [x, y] (page pixels are screen pixels) after `hoverMs` on
    /// it. The page lies at the bottom of the window, under its menu bar, as wide as the window.
    async click([x, y], hoverMs = 0) {
      const g = geometry(id);
      await clickAt(g.x + x, g.y + frame.height + y, hoverMs);
    },
  };
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

/// Starts `program` with its user folders below `root` (HOME is `home`), `files` written into its
/// configuration folder first ({name: text}), and `env` added. `wrap` ([CMD, ARG...]) runs it
/// under a tool. Gives the child, the inspector socket's address and the output so far, once the
/// inspector lists the page; `onExit(code, signal, output)` is told if the program ends, and
/// `onSpawn(child)` the moment each start is under way.
export async function startProgram({ program, root, home, files = {}, env: extra = {}, wrap = [], startSeconds = scaled(60), onExit, onSpawn }) {
  const config = join(root, "config", "com.tessork.app");
  mkdirSync(config, { recursive: true });
  for (const [name, text] of Object.entries(files)) writeFileSync(join(config, name), text);
  // The free port is only free when it is looked up: another process of a busy suite can take it
  // before the program binds it, and the program then starts without an inspector. It is started
  // again on another port.
  for (let attempt = 1; ; attempt++) {
    const started = await startOnce({ program, root, home, extra, wrap, startSeconds, onSpawn });
    if (started.child) {
      if (onExit) started.child.on("exit", (code, signal) => onExit(code, signal, started.log()));
      return started;
    }
    if (!started.portTaken || attempt === 3) throw new Error(`the program's inspector never listed its page\n${started.log}`);
  }
}

async function startOnce({ program, root, home, extra, wrap, startSeconds, onSpawn }) {
  const port = await freePort();
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith("XDG_") && k !== "XDG_RUNTIME_DIR") delete env[k];
  Object.assign(env, {
    HOME: home,
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CACHE_HOME: join(root, "cache"),
    GIT_CONFIG_NOSYSTEM: "1",
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    MESA_SHADER_CACHE_DISABLE: "true",
    ...extra,
  });
  let log = "";
  const child = wrap.length
    ? spawn(wrap[0], [...wrap.slice(1), program], { env, stdio: ["ignore", "pipe", "pipe"] })
    : spawn(program, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  onSpawn?.(child);
  child.stdout.on("data", (d) => (log += d));
  child.stderr.on("data", (d) => (log += d));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const portTaken = () => /Failed to start remote inspector HTTP server/.test(log);
  // The inspector's page lists each inspectable page with the socket that drives it.
  for (let i = 0; i < startSeconds * 10 && !portTaken(); i++) {
    try {
      // Whatever else holds a taken port need not answer as the inspector does.
      const res = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(scaled(2000)) });
      const html = await res.text();
      const m = /\/socket\/(\d+)\/(\d+)\/WebPage/.exec(html);
      if (m && !portTaken()) return { child, url: `ws://127.0.0.1:${port}${m[0]}`, log: () => log };
    } catch {}
    await sleep(100);
  }
  child.kill("SIGTERM");
  await Promise.race([exited, sleep(scaled(10000))]);
  return { child: null, portTaken: portTaken(), log };
}

/// The inspector protocol: page commands go through the Target domain when it is there.
export class Inspector {
  constructor(url) {
    this.url = url;
    this.next = 1;
    this.pending = new Map();
    this.target = null;
  }
  async open() {
    this.ws = new WebSocket(this.url);
    await new Promise((resolve, reject) => {
      this.ws.onopen = resolve;
      this.ws.onerror = (e) => reject(new Error(`inspector socket: ${e.message ?? e}`));
    });
    this.ws.onmessage = (m) => this.receive(JSON.parse(String(m.data)));
    // A page target announces itself at once; without one, commands go to the page directly.
    for (let i = 0; i < 20 && !this.target; i++) await sleep(50);
  }
  receive(msg) {
    if (msg.method === "Target.targetCreated") {
      if (msg.params.targetInfo.type === "page") this.target = msg.params.targetInfo.targetId;
      return;
    }
    if (msg.method === "Target.dispatchMessageFromTarget") return this.receive(JSON.parse(msg.params.message));
    if (msg.id !== undefined && this.pending.has(msg.id)) {
      const { resolve } = this.pending.get(msg.id);
      this.pending.delete(msg.id);
      resolve(msg);
    }
  }
  send(method, params = {}) {
    const id = this.next++;
    const inner = JSON.stringify({ id, method, params });
    const promise = new Promise((resolve) => this.pending.set(id, { resolve }));
    if (this.target) {
      const outer = this.next++;
      this.ws.send(JSON.stringify({ id: outer, method: "Target.sendMessageToTarget", params: { targetId: this.target, message: inner } }));
    } else {
      this.ws.send(inner);
    }
    return promise;
  }
  /// Evaluates `expression` in the page, awaits it when it is a promise, and gives its value
  /// (carried as JSON text, so that any plain value comes back whole).
  async evaluate(expression) {
    const wrapped = `Promise.resolve(${expression}).then((v) => JSON.stringify(v === undefined ? null : v))`;
    const r = await this.send("Runtime.evaluate", { expression: wrapped });
    if (r.error) throw new Error(`Runtime.evaluate: ${JSON.stringify(r.error)}`);
    if (r.result.wasThrown) throw new Error(`the page threw: ${JSON.stringify(r.result.result)}`);
    const a = await this.send("Runtime.awaitPromise", { promiseObjectId: r.result.result.objectId, returnByValue: true });
    if (a.error) throw new Error(`Runtime.awaitPromise: ${JSON.stringify(a.error)}`);
    if (a.result.wasThrown) throw new Error(`the page's promise failed: ${JSON.stringify(a.result.result)}`);
    return JSON.parse(a.result.result.value);
  }
  /// Waits until the page's frame is drawn (its home tab is always there); false after `ms`.
  async frameShown(ms = scaled(30000)) {
    for (const until = Date.now() + ms; Date.now() < until; ) {
      if (await this.evaluate(`document.querySelector('[aria-label="Home"]') !== null`).catch(() => false)) return true;
      await sleep(50);
    }
    return false;
  }
}
