// The real window's look as the desktop asks for it: with GTK preferring dark (its setting, a
// dark theme, or GTK_THEME's dark variant) the page shows its dark palette, otherwise its light
// one; and the page's confirmation box is the application's own, titled with its name.
//
//   dbus-run-session -- xvfb-run -a node window_look.mjs PATH/TO/tessork
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Inspector, settled, startProgram } from "./window_program.mjs";

const program = process.argv[2];
if (!program) {
  console.error("usage: window_look.mjs PATH/TO/tessork");
  process.exit(2);
}

let failed = false;
const fail = (text) => {
  failed = true;
  console.error(`FAIL: ${text}`);
};

/// Starts the program with GTK's settings file holding `settings` (lines) and `env` added, runs
/// `check` with its inspector, and ends it.
async function withWindow(name, { settings = [], env = {} }, check) {
  const root = mkdtempSync(join(tmpdir(), "tessork-look-"));
  const home = join(root, "home");
  mkdirSync(home, { recursive: true });
  if (settings.length) {
    mkdirSync(join(root, "config", "gtk-3.0"), { recursive: true });
    writeFileSync(join(root, "config", "gtk-3.0", "settings.ini"), ["[Settings]", ...settings, ""].join("\n"));
  }
  const { child, url, log } = await startProgram({ program, root, home, env });
  try {
    const page = new Inspector(url);
    await page.open();
    if (!(await page.frameShown())) return fail(`${name}: the page was never drawn\n${log()}`);
    await check(page);
  } catch (error) {
    fail(`${name}: ${error.message}\n${log()}`);
  } finally {
    child.kill("SIGTERM");
    await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", resolve)));
    rmSync(root, { recursive: true, force: true });
  }
}

// The scheme the page chose and the background its palette gives the page.
const look = (page) =>
  page.evaluate(`({ scheme: document.documentElement.dataset.scheme ?? null, background: getComputedStyle(document.body).backgroundColor })`);

const cases = [
  { name: "no preference", settings: [], scheme: "light" },
  { name: "GTK's dark preference", settings: ["gtk-application-prefer-dark-theme=1"], scheme: "dark" },
  { name: "a dark GTK theme", settings: ["gtk-theme-name=Adwaita-dark"], scheme: "dark" },
  { name: "GTK_THEME's dark variant", env: { GTK_THEME: "Adwaita:dark" }, scheme: "dark" },
];
const backgrounds = {};
for (const c of cases) {
  await withWindow(c.name, c, async (page) => {
    const seen = await look(page);
    if (seen.scheme !== c.scheme) fail(`${c.name}: the page shows ${seen.scheme}, not ${c.scheme}`);
    (backgrounds[c.scheme] ??= new Set()).add(seen.background);
  });
}
if (backgrounds.light && backgrounds.dark && [...backgrounds.light].some((b) => backgrounds.dark.has(b)))
  fail(`the dark look paints the page as the light one does: ${[...backgrounds.dark]}`);

// The confirmation box: a window of the application's name, none of the web view's own
// "JavaScript - …" title. The page waits for the answer; the program is ended with it open.
const windowNames = () => {
  const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
  return [...tree.matchAll(/^\s+0x[0-9a-f]+ "([^"]*)"/gm)].map((m) => m[1]);
};
await withWindow("confirmation box", {}, async (page) => {
  const before = windowNames().filter((n) => n === "Tessork").length;
  await page.evaluate(`(setTimeout(() => { window.__answer = confirm("Discard everything?"); }, 1000), null)`);
  const names = await settled(windowNames, (seen) => seen.some((n) => n.startsWith("JavaScript")) || seen.filter((n) => n === "Tessork").length > before);
  if (names.some((n) => n.startsWith("JavaScript"))) fail(`the confirmation box is the web view's own: ${names.join(", ")}`);
  else if (names.filter((n) => n === "Tessork").length <= before) fail(`no confirmation box titled "Tessork" showed: ${names.join(", ")}`);
});

if (failed) process.exit(1);
console.log("window look: ok");
