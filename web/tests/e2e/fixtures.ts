// What every browser test shares: a test server of its own with throwaway user folders, real
// repositories made with the real git in the test's temporary folder, and the page's own ipc
// module to call the backend with.
import { test as base, expect, type Locator, type Page } from "@playwright/test";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { createInterface } from "node:readline";
import { scaled } from "./time-factor";

export { expect };

export interface Backend {
  origin: string;
  /** The test's temporary folder: user folders, repositories, remotes. */
  root: string;
  /** The backend's configuration folder (settings, tabs, recent list). */
  configDir: string;
  child: ChildProcess;
  /** The test server's own state: title, zoom, opened and picked paths. */
  state(): Promise<{ title: string; zoom: number; opened: string[]; picked: string[]; restarts: number }>;
  /** Queues the answers of the next native dialogs (null cancels). */
  dialogAnswers(answers: unknown[]): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  post(path: string, body: unknown, headers?: Record<string, string>): Promise<{ status: number; body: unknown }>;
}

export interface Git {
  (dir: string, args: string[]): string;
  /** A new repository with one commit per entry (file name -> content), branch "main". */
  repo(name: string, commits?: Record<string, string>[]): string;
  /** A bare repository cloned from `source`, set as its "origin" with upstreams. */
  bareRemote(source: string, name?: string): string;
  env: NodeJS.ProcessEnv;
}

const serverPath = process.env.TESSORK_TESTSERVER ?? "";

function startServer(root: string, env: NodeJS.ProcessEnv, args: string[] = []): Promise<{ child: ChildProcess; origin: string }> {
  if (!serverPath) throw new Error("TESSORK_TESTSERVER names no test server");
  const child = spawn(serverPath, ["--port", "0", ...args], { env, stdio: ["ignore", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the test server did not start")), scaled(10_000));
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

/**
 * The git program (not libgit2) reaches projects of the hosting stand-in, "https://127.0.0.1/"
 * and the project path, in bare repositories under the test's "hosted" folder: the backend's
 * hosting commands read the remote as the user wrote it, while its fetches land somewhere real.
 */
function hostedGitRedirect(root: string): NodeJS.ProcessEnv {
  return { GIT_CONFIG_COUNT: "1", GIT_CONFIG_KEY_0: `url.${join(root, "hosted")}/.insteadOf`, GIT_CONFIG_VALUE_0: "https://127.0.0.1/" };
}

/**
 * More arguments for the test server, made in the test's temporary folder before it starts
 * (the updater's channel, for instance); `test.use({ serverArgs })` sets it for a file.
 */
export type ServerArgs = { make(root: string): Promise<string[]> } | null;

export const test = base.extend<{ backend: Backend; git: Git; serverArgs: ServerArgs }>({
  serverArgs: [null, { option: true }],

  backend: async ({ serverArgs }, use) => {
    const root = mkdtempSync(join(tmpdir(), "tessork-e2e-"));
    const home = join(root, "home");
    const config = join(root, "config");
    mkdirSync(home, { recursive: true });
    const gitconfig = join(home, ".gitconfig");
    writeFileSync(gitconfig, "[user]\n\tname = Test User\n\temail = test@example.com\n[commit]\n\tgpgsign = false\n[init]\n\tdefaultBranch = main\n");
    const env = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: config,
      GIT_CONFIG_NOSYSTEM: "1",
      GIT_CONFIG_GLOBAL: gitconfig,
      GIT_TERMINAL_PROMPT: "0",
      ...hostedGitRedirect(root),
    };
    const extra = serverArgs ? await serverArgs.make(root) : [];
    const { child, origin } = await startServer(root, env, extra);
    const post = async (path: string, body: unknown, headers: Record<string, string> = {}) => {
      const res = await fetch(`${origin}${path}`, { method: "POST", body: JSON.stringify(body), headers });
      return { status: res.status, body: (await res.json()) as unknown };
    };
    const backend: Backend = {
      origin,
      root,
      configDir: join(config, "com.tessork.app"),
      child,
      state: async () => (await (await fetch(`${origin}/test/state`)).json()) as Awaited<ReturnType<Backend["state"]>>,
      dialogAnswers: async (answers) => void (await post("/test/dialog-answers", answers)),
      emit: async (event, payload) => void (await post("/test/emit", { event, payload })),
      post,
    };
    await use(backend);
    const ended = new Promise((resolve) => (child.exitCode !== null ? resolve(null) : child.once("exit", resolve)));
    child.kill("SIGTERM");
    await ended;
    // A git child of the server may outlive it for a moment on a loaded machine (git lfs makes
    // .git/lfs/tmp, parents included, as it starts): the removal retries, and a folder that
    // still refills is left to the system's temporary-file cleanup instead of failing the test.
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch (error) {
      console.warn(`left ${root} behind: ${String(error)}`);
    }
  },

  git: async ({ backend }, use) => {
    const home = join(backend.root, "home");
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      HOME: home,
      GIT_CONFIG_NOSYSTEM: "1",
      GIT_CONFIG_GLOBAL: join(home, ".gitconfig"),
      GIT_AUTHOR_NAME: "Test User",
      GIT_AUTHOR_EMAIL: "test@example.com",
      GIT_COMMITTER_NAME: "Test User",
      GIT_COMMITTER_EMAIL: "test@example.com",
      ...hostedGitRedirect(backend.root),
    };
    const run = ((dir: string, args: string[]) => execFileSync("git", ["-C", dir, ...args], { env, encoding: "utf8" })) as Git;
    run.env = env;
    run.repo = (name, commits = [{ "a.txt": "one\n" }]) => {
      const dir = join(backend.root, name);
      mkdirSync(dir, { recursive: true });
      run(dir, ["init", "-q", "-b", "main"]);
      commits.forEach((files, i) => {
        for (const [file, content] of Object.entries(files)) writeFileSync(join(dir, file), content);
        run(dir, ["add", "-A"]);
        run(dir, ["commit", "-q", "-m", `commit ${i + 1}`]);
      });
      return dir;
    };
    run.bareRemote = (source, name = "origin") => {
      const bare = join(backend.root, `${name}-${Math.random().toString(36).slice(2, 8)}.git`);
      execFileSync("git", ["clone", "-q", "--bare", source, bare], { env });
      run(source, ["remote", "add", name, bare]);
      run(source, ["fetch", "-q", name]);
      run(source, ["branch", "-q", "--set-upstream-to", `${name}/main`, "main"]);
      return bare;
    };
    await use(run);
  },
});

/**
 * A file's text, or null while it is not there: git puts a file it checks out back by removing
 * it and writing it anew, so a poll may look in between.
 */
export function fileText(path: string): string | null {
  try {
    return readFileSync(path, "utf8");
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return null;
    throw error;
  }
}

/** Calls a backend command through the page's own ipc module; resolves with {ok, value|error}. */
export function ipc(page: Page, name: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    async ([n, a]) => {
      const w = window as unknown as { __tessorkIpc: { invoke(n: string, a: unknown): Promise<unknown> } };
      try {
        return { ok: true as const, value: await w.__tessorkIpc.invoke(n, a) };
      } catch (error) {
        return { ok: false as const, error: String(error) };
      }
    },
    [name, args] as const,
  );
}

/** Waits until the page's ipc module is there (the page has started). */
export async function pageReady(page: Page) {
  await page.waitForFunction(() => "__tessorkIpc" in window);
}

/**
 * Waits until the sidebar holds every list of the opened repository. The lists arrive one by one
 * and each moves the sections below it: a click pressed before the last one arrived can be
 * released over another element, and then it is no click at all.
 */
export async function sidebarRead(page: Page) {
  await expect(page.getByRole("complementary", { name: "Sidebar" })).toHaveAttribute("aria-busy", "false");
}

/**
 * Waits until no runner action runs. An action's repository change lands before its refresh
 * does, and the page drops a new action while the last one is still refreshing: a click made as
 * soon as git shows the change can fall inside that refresh.
 */
export async function actionsIdle(page: Page) {
  await expect
    .poll(() => page.evaluate(() => (window as unknown as { __tessorkState: { operations: { busy: boolean } } }).__tessorkState.operations.busy))
    .toBe(false);
}

/**
 * Drags one element onto another through the page's HTML5 drag events, with one DataTransfer
 * shared by them as in a real drag. Playwright's mouse-driven drag can leave Chromium inside a
 * drag session that never ends when the page starts it late on a loaded machine: every later
 * mouse event then goes to that session. `at` is the drop point inside the target (its middle
 * by default).
 */
export async function dragAndDrop(page: Page, source: Locator, target: Locator, at?: { x: number; y: number }) {
  const dataTransfer = await page.evaluateHandle(() => new DataTransfer());
  await source.dispatchEvent("dragstart", { dataTransfer });
  const box = await target.boundingBox();
  const point = box ? { clientX: box.x + (at?.x ?? box.width / 2), clientY: box.y + (at?.y ?? box.height / 2) } : {};
  await target.dispatchEvent("dragenter", { dataTransfer, ...point });
  await target.dispatchEvent("dragover", { dataTransfer, ...point });
  await target.dispatchEvent("drop", { dataTransfer, ...point });
  await source.dispatchEvent("dragend", { dataTransfer });
}

/** What a test waits for once the repository it opened from the welcome screen is there. */
export type OpenedView =
  /** The history with its first graph row. */
  | "graph"
  /** The history view, its rows perhaps still on the way. */
  | "history"
  /** The working tree's list. */
  | "worktree"
  /** The work area, whichever view it shows. */
  | "work-area"
  /** Only the repository's tab, made the active one. */
  | "tab";

export interface OpenOptions {
  /** What shows before the test goes on ("graph" unless told). */
  until?: OpenedView;
  /** Waits for the sidebar's lists as well (see `sidebarRead`). */
  sidebar?: boolean;
  /** The web view's own yes-or-no boxes are answered yes. */
  acceptDialogs?: boolean;
  /** Settings saved before the repository opens; the page is reloaded to read them. */
  settings?: Record<string, unknown>;
}

/** Answers every yes-or-no box of the web view with yes from now on. */
export function acceptDialogs(page: Page) {
  page.on("dialog", (d) => void d.accept());
}

/** Starts the page and opens `repo` through the welcome screen's button and the native dialog. */
export async function openRepo(page: Page, backend: Backend, repo: string, options: OpenOptions = {}) {
  const { until = "graph", sidebar = false } = options;
  if (options.acceptDialogs) acceptDialogs(page);
  await page.goto(backend.origin);
  await pageReady(page);
  if (options.settings) {
    expect((await ipc(page, "save_settings", { settings: options.settings })).ok).toBe(true);
    await page.reload();
    await pageReady(page);
  }
  await backend.dialogAnswers([repo]);
  await page.getByRole("button", { name: "Open a repository…" }).click();
  if (until === "graph") await expect(page.locator(".graph .row").first()).toBeVisible();
  if (until === "graph" || until === "history") await expect(page.getByTestId("history-view")).toBeVisible();
  if (until === "worktree") await expect(page.getByTestId("worktree-list")).toBeVisible();
  if (until === "work-area") await expect(page.getByTestId("work-area")).toBeVisible();
  if (until === "tab") await expect(page.getByRole("tab", { name: /^.+/ }).nth(1)).toHaveAttribute("aria-selected", "true");
  if (sidebar) await sidebarRead(page);
}

/** Starts the page with these repository tabs saved (`active` the shown one) and reloads it to restore them. */
export async function openTabs(page: Page, backend: Backend, tabs: string[], active: string | null) {
  await page.goto(backend.origin);
  await pageReady(page);
  expect(await ipc(page, "save_open_tabs", { tabs: { tabs, active } })).toEqual({ ok: true, value: null });
  await page.reload();
}

/** Starts the page with `repo` as its one saved tab and waits until that tab is restored and shown. */
export async function openSaved(page: Page, backend: Backend, repo: string) {
  await openTabs(page, backend, [repo], repo);
  await expect(repoTab(page, basename(repo))).toHaveAttribute("aria-selected", "true");
}

/** Waits until the page has read the settings (controls drawn before that show the defaults). */
export async function settingsLoaded(page: Page) {
  await page.waitForFunction(() => (window as unknown as { __tessorkState: { settings: { loaded: boolean } } }).__tessorkState.settings.loaded);
}

/** The settings file as the backend wrote it. */
export function storedSettings<T = Record<string, unknown>>(backend: Backend): T {
  return JSON.parse(readFileSync(join(backend.configDir, "settings.json"), "utf8")) as T;
}

/** Starts the page on the welcome screen with these settings stored (never reopening the last repository). */
export async function startWithSettings(page: Page, backend: Backend, stored: Record<string, unknown>) {
  const saved = await backend.post("/invoke/save_settings", { settings: { autoOpenLast: false, ...stored } });
  expect(saved.status).toBe(200);
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await expect(page.getByTestId("welcome")).toBeVisible();
  await settingsLoaded(page);
}

/** A repository's tab in the tab bar, by the name on its button. */
export const repoTab = (page: Page, name: string) => page.getByRole("tab").filter({ has: page.getByRole("button", { name, exact: true }) });

/** A reference's row in the sidebar, by its full name. */
export const sideRef = (page: Page, name: string) => page.locator(`aside.sidebar [data-ref="${name}"]`);

/** The graph's row at this index. */
export const graphRow = (page: Page, index: number) => page.locator(`.graph .row[data-index="${index}"]`);

/** The graph's row whose summary is exactly this text. */
export const graphRowOf = (page: Page, summary: string) =>
  page.locator(".graph .row").filter({ has: page.locator(".summary").getByText(summary, { exact: true }) });

/** Writes one file and commits everything with this subject. */
export function commitFile(git: Git, repo: string, file: string, text: string, subject: string) {
  writeFileSync(join(repo, file), text);
  git(repo, ["add", "-A"]);
  git(repo, ["commit", "-q", "-m", subject]);
}

/**
 * Branches "other" and "main" of `repo` each change `file` ("theirs" and "ours") since they
 * forked; "main" is checked out, and merging "other" stops on a conflict in the file.
 */
export function divergeOn(git: Git, repo: string, file: string) {
  git(repo, ["checkout", "-qb", "other"]);
  writeFileSync(join(repo, file), "theirs\n");
  git(repo, ["commit", "-qam", "other work"]);
  git(repo, ["checkout", "-q", "main"]);
  writeFileSync(join(repo, file), "ours\n");
  git(repo, ["commit", "-qam", "main work"]);
}
