// A history as wide as a big project's, made in one `git fast-import` run (a second or two): a
// few hundred lines of development open side by side, so that the graph needs every lane it can
// draw, thousands of remote-tracking branches and some tags, and commits that change a file with
// a long path (the diff toolbar's name) beside a short one.
//
//   node wide-history.mjs DIR [LANES] [REMOTES]
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

// glibc's heap kept grown: fast-import otherwise gives memory back and takes it again thousands
// of times, which on a virtual machine costs seconds.
const KEEP_HEAP = "glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864";

export const LONG_PATH = "Documentation/technical/long-running-process-protocol.txt";

/**
 * Makes the repository DIR (it must not exist) with `lanes` lines of development and `remotes`
 * remote-tracking branches under "origin"; `env` is the environment git runs in. Gives the
 * number of references made.
 * @param {string} dir
 * @param {{ lanes?: number, remotes?: number, tags?: number, env?: NodeJS.ProcessEnv }} [options]
 * @returns {number}
 */
export function makeWideHistory(dir, { lanes = 240, remotes = 3000, tags = 200, env = process.env } = {}) {
  mkdirSync(dir, { recursive: true });
  /** @param {string[]} args @param {string} [input] */
  const git = (args, input) =>
    execFileSync("git", ["-C", dir, ...args], { env: { ...env, GLIBC_TUNABLES: KEEP_HEAP }, input, stdio: ["pipe", "pipe", "pipe"] });
  git(["init", "-q", "-b", "main"]);
  const parts = [];
  /** @param {string} text */
  const data = (text) => `data ${Buffer.byteLength(text)}\n${text}\n`;
  let when = 1_600_000_000;
  const commit = (
    /** @type {string} */ ref,
    /** @type {number} */ mark,
    /** @type {string} */ subject,
    /** @type {number} */ from,
    /** @type {Record<string, string>} */ files,
  ) => {
    when += 60;
    const who = `Developer ${mark % 23} <dev${mark % 23}@example.com> ${when} +0000`;
    parts.push(`commit ${ref}\nmark :${mark}\nauthor ${who}\ncommitter ${who}\n${data(subject)}`);
    if (from) parts.push(`from :${from}\n`);
    for (const [path, text] of Object.entries(files)) parts.push(`M 644 inline ${path}\n${data(text)}`);
    parts.push("\n");
  };
  commit("refs/heads/main", 1, "Start the project", 0, { Makefile: "all:\n", [LONG_PATH]: "start\n" });
  // Every line forks from the root and gets two commits, the lines' commits interleaved in
  // time: near the top every line is open, each in a lane of its own.
  let mark = 2;
  const tips = [];
  for (let round = 0; round < 2; round++) {
    for (let l = 0; l < lanes; l++) {
      const from = round === 0 ? 1 : tips[l];
      commit(`refs/heads/line-${String(l).padStart(3, "0")}`, mark, `Line ${l}: step ${round + 1} of the long-running process protocol`, from, {
        Makefile: `all: line-${l}-${round}\n`,
        [LONG_PATH]: `line ${l} round ${round}\n`,
      });
      tips[l] = mark++;
    }
  }
  commit("refs/heads/main", mark, "Describe the long-running process protocol", 1, { [LONG_PATH]: "the protocol\n", Makefile: "all: doc\n" });
  const head = mark;
  parts.push(`reset refs/heads/main\nfrom :${head}\n\n`);
  const marks = join(dir, ".git", "wide-marks");
  git(["fast-import", "--quiet", `--active-branches=${lanes + 2}`, `--export-marks=${marks}`], parts.join(""));
  // The many more references go straight into packed-refs: thousands of loose files are slow to
  // write and are not what a clone has.
  const ids = new Map(
    readFileSync(marks, "utf8")
      .trim()
      .split("\n")
      .map((l) => /** @type {[string, string]} */ (l.slice(1).split(" "))),
  );
  rmSync(marks);
  const refs = git(["for-each-ref", "--format=%(objectname) %(refname)"]).toString().trim().split("\n");
  for (let r = 0; r < remotes; r++) refs.push(`${ids.get(String(tips[r % lanes]))} refs/remotes/origin/feature/topic-${String(r).padStart(4, "0")}`);
  for (let t = 0; t < tags; t++) refs.push(`${ids.get(String(tips[(t * 7) % lanes]))} refs/tags/v${Math.floor(t / 10)}.${t % 10}`);
  refs.sort((a, b) => (a.slice(41) < b.slice(41) ? -1 : 1));
  writeFileSync(join(dir, ".git", "packed-refs"), "# pack-refs with: peeled fully-peeled sorted \n" + refs.map((r) => `${r}\n`).join(""));
  git(["for-each-ref", "--format=%(refname)", "refs/heads"])
    .toString()
    .trim()
    .split("\n")
    .forEach((ref) => rmSync(join(dir, ".git", ref)));
  git(["checkout", "-q", "-f", "main"]);
  return refs.length;
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const [dir, lanes, remotes] = process.argv.slice(2);
  if (!dir) {
    console.error("usage: wide-history.mjs DIR [LANES] [REMOTES]");
    process.exit(2);
  }
  makeWideHistory(dir, { lanes: Number(lanes ?? 240), remotes: Number(remotes ?? 3000) });
}
