// The runners every repository action goes through: one runner action at a time (`busy`), one
// sync operation at a time (`syncOp`), a log entry per action, the error text on failure, and a
// refresh after success. `busy` and `syncOp` are released on every path, failures included.
// A pull merges or rebases the working tree, so while one runs no runner action starts, and a
// pull does not start while a runner action runs.
import { errorText, invoke } from "../ipc/ipc";
import type { ArgsParam, CommandArgs, CommandName } from "../ipc/commands";
import type { PullMode } from "../ipc/types";
import { errors } from "./errors.svelte";
import {
  canPull,
  DIVERGED_ENTRY_TEXT,
  describeOperation,
  fetchIntervalMs,
  FOCUS_FETCH_GAP_MS,
  isDivergedRefusal,
  nothingToPullText,
  keptCommitsNote,
  resumeDescription,
  syncDescription,
  syncOutput,
  type LogCategory,
  type ResumeAction,
  type SyncOp,
} from "./operations";
import { activityLog } from "./activity.svelte";
import { cloneForm } from "./clone.svelte";
import { settings } from "./settings.svelte";
import { repository } from "./repository.svelte";
import { tabs } from "./tabs.svelte";

/** What the runners need of the activity log. */
export interface ActivityWriter {
  startCommand(options: { title: string; command?: string; category?: LogCategory; repoPath?: string }): {
    complete(output?: string | null): void;
    fail(error: unknown, output?: string | null, openDrawer?: boolean): void;
  };
  /** Opens the drawer at the selected entry (the last to fail). */
  openDrawer(): void;
}

/** Whether a merge, rebase, cherry-pick or revert stands stopped in the repository at `path`. */
async function stoppedOnOperation(path: string): Promise<boolean> {
  try {
    const info = await invoke("open_repo", { path });
    return info.isMerging || info.opInProgress !== null;
  } catch {
    return false;
  }
}

/** Commands the runner may be given: every repository command's arguments without the path. */
type RunArgs<K extends CommandName> = Omit<CommandArgs<K>, "path">;

class Operations {
  #busy = $state(false);
  #syncOp = $state<"" | SyncOp>("");
  #progressLine = $state("");
  #diverged = $state.raw<{ path: string; head: string } | null>(null);
  #log: ActivityWriter = activityLog;
  #fetchInFlight = new Set<string>();
  #lastBackgroundFetch = 0;
  #timer: ReturnType<typeof setInterval> | null = null;

  get busy() {
    return this.#busy;
  }
  get syncOp() {
    return this.#syncOp;
  }
  get cloning() {
    return cloneForm.cloning;
  }
  /** The branch whose fast-forward pull was refused, while it is the active one: the diverged dialog shows. */
  get divergedHead(): string | null {
    return this.#diverged !== null && this.#diverged.path === repository.activePath ? this.#diverged.head : null;
  }
  /** Whether anything runs that the busy bar shows. */
  get indicator(): boolean {
    return this.#busy || this.#syncOp !== "" || repository.opening || this.cloning;
  }
  /** The progress row: the last line while a sync, a clone or a runner action runs. */
  get progressLine(): string {
    return this.#busy || this.#syncOp !== "" || this.cloning ? this.#progressLine : "";
  }

  /** Every "op-progress" line replaces the last, whatever its repository or operation. */
  progress(line: string): void {
    this.#progressLine = line;
  }

  #settle(): void {
    if (!this.#busy && this.#syncOp === "" && !this.cloning) this.#progressLine = "";
  }

  /**
   * The standard wrapper: {"path": active path, ...args}, a log entry, a refresh after success
   * (left to the caller with `refresh: false`, for an action of several commands).
   */
  async runOperation<K extends CommandName>(command: K, args: RunArgs<K>, { refresh = true }: { refresh?: boolean } = {}): Promise<boolean> {
    const repo = repository.repo;
    if (repo === null || this.#busy || this.#syncOp === "pull") return false;
    this.#settle();
    this.#busy = true;
    try {
      const d = describeOperation(command, args as Record<string, unknown>);
      const entry = this.#log.startCommand({ ...d, repoPath: repo.path });
      try {
        const result: unknown = await invoke(command, ...([{ ...args, path: repo.path }] as unknown as ArgsParam<K>));
        entry.complete(typeof result === "string" ? result : "Operation completed successfully");
      } catch (error) {
        errors.show(error);
        entry.fail(error);
        return false;
      }
      if (refresh) await repository.refreshRepository();
      return true;
    } finally {
      this.#busy = false;
      this.#settle();
    }
  }

  /**
   * Runs one action of the runner family with its own steps (reference and history actions with
   * several commands or their own log texts): dropped when no repository is open or another runs;
   * `busy` for its duration; a thrown error becomes the error text.
   */
  async runExclusive(action: (path: string) => Promise<void>): Promise<boolean> {
    const repo = repository.repo;
    if (repo === null || this.#busy || this.#syncOp === "pull") return false;
    this.#settle();
    this.#busy = true;
    try {
      await action(repo.path);
      return true;
    } catch (error) {
      errors.show(error);
      return false;
    } finally {
      this.#busy = false;
      this.#settle();
    }
  }

  /** Settles when the running sync operation, if any, has ended (its refresh included). */
  #syncDone: Promise<void> = Promise.resolve();

  runSync(op: SyncOp, mode: PullMode = "ff-only"): Promise<void> {
    if (this.#syncOp !== "") return Promise.resolve();
    const run = this.#runSync(op, mode);
    this.#syncDone = run;
    return run;
  }

  async #runSync(op: SyncOp, mode: PullMode): Promise<void> {
    const repo = repository.repo;
    if (repo === null || this.#syncOp !== "") return;
    if (op === "pull" && this.#busy) return;
    const head = repository.headRef;
    if (op === "pull" && !canPull(repo, head)) {
      errors.show(nothingToPullText(repo));
      return;
    }
    this.#settle();
    this.#syncOp = op;
    errors.clear();
    const path = repo.path;
    let pullFailed = false;
    try {
      // Name and upstream from one reference: the repository's information and its references
      // are read apart, and a branch switched behind the page's back reaches one first.
      const d = syncDescription(op, mode, head?.shortName ?? repo.head, head?.upstream != null);
      const entry = this.#log.startCommand({ ...d, repoPath: path });
      try {
        const result =
          op === "fetch" ? await invoke("fetch_remotes", { path }) : op === "pull" ? await invoke("pull", { path, mode }) : await invoke("push", { path });
        entry.complete(syncOutput(op, result));
      } catch (error) {
        const text = errorText(error);
        if (op === "pull" && isDivergedRefusal(mode, text)) {
          entry.complete(DIVERGED_ENTRY_TEXT);
          errors.clear();
          this.#diverged = { path, head: repo.head };
        } else {
          errors.show(error);
          // git tells of a pull's conflicts on its output, not in its error: whether the pull
          // stopped on one shows once the repository is read again.
          pullFailed = op === "pull";
          entry.fail(error, undefined, pullFailed ? false : undefined);
          if (op === "pull" && repository.activePath === path) repository.showView("changes");
        }
      }
      if (repository.activePath === path) await this.#refreshAfterTransfer(path);
      // A stop on a conflict is the banner's to show, over the conflicted files the drawer would
      // cover. The repository is asked itself: a refresh already running may have read it before.
      if (pullFailed && !(await stoppedOnOperation(path))) this.#log.openDrawer();
    } finally {
      this.#syncOp = "";
      this.#settle();
    }
  }

  /**
   * The one refresh after a fetch, pull or push: the watcher leaves out what the program's own
   * transfer changed in the git folder, so the repository and the tab's change count are read
   * here, once.
   */
  async #refreshAfterTransfer(path: string): Promise<void> {
    void tabs.updateTabChangeCount(path);
    await repository.refreshRepository();
  }

  /** Continues or aborts the merge, rebase, cherry-pick or revert in progress; refreshes either way. */
  async resumeOperation(action: ResumeAction): Promise<void> {
    // A pull that stopped on a conflict shows the banner while its refresh still runs: the
    // click waits for the pull to end instead of being dropped.
    if (this.#syncOp === "pull") await this.#syncDone;
    const repo = repository.repo;
    if (repo === null || this.#busy || this.#syncOp === "pull") return;
    this.#settle();
    this.#busy = true;
    const op = repo.opInProgress ?? (repo.isMerging ? "merge" : null);
    try {
      const entry = this.#log.startCommand({ ...resumeDescription(action, op), repoPath: repo.path });
      try {
        const command = ({ continue: "continue_operation", skip: "skip_operation", abort: "abort_operation" } as const)[action];
        const result = await invoke(command, { path: repo.path });
        const name = op ?? "operation";
        const done = { continue: "Continued", skip: "Skipped a commit of", abort: "Aborted" }[action];
        entry.complete(result.trim() !== "" ? result : `${done} ${name}`);
        errors.set(keptCommitsNote(result));
      } catch (error) {
        errors.show(error);
        entry.fail(error);
      }
    } finally {
      this.#busy = false;
      this.#settle();
    }
    await repository.refreshRepository();
  }

  /** The diverged dialog's answer: a pull with merge or rebase, or nothing. */
  async answerDiverged(mode: "merge" | "rebase" | null): Promise<void> {
    const asked = this.#diverged;
    this.#diverged = null;
    if (!mode || !asked) return;
    // The refused pull may still be refreshing: the answer waits for it rather than being dropped.
    await this.#syncDone;
    // The answer is for the repository that was asked about, never for one opened since.
    if (asked.path === repository.activePath) await this.runSync("pull", mode);
  }

  // ---- background fetch

  async backgroundFetch(): Promise<void> {
    const repo = repository.repo;
    if (repo === null || this.#syncOp !== "" || this.#busy) return;
    const p = repo.path;
    if (this.#fetchInFlight.has(p) || !settings.autoFetch || repository.remotes.length === 0) return;
    this.#fetchInFlight.add(p);
    this.#lastBackgroundFetch = Date.now();
    try {
      await invoke("fetch_remotes", { path: p });
      // Most background fetches bring nothing: only one that moved a reference is read further.
      if (repository.activePath === p) await repository.refreshIfRefsMoved();
    } catch {
      // A background fetch leaves no trace when it fails.
    } finally {
      this.#fetchInFlight.delete(p);
    }
  }

  /** Restarts the interval for the current settings, repository and remotes. */
  scheduleBackgroundFetch(): void {
    this.stopBackgroundFetch();
    if (!settings.autoFetch || repository.repo === null || repository.remotes.length === 0) return;
    this.#timer = setInterval(() => void this.backgroundFetch(), fetchIntervalMs(settings.value));
  }

  stopBackgroundFetch(): void {
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
  }

  /** The window regained focus: fetch when the last background fetch is more than a minute old. */
  windowFocused(): void {
    if (!settings.autoFetch || repository.repo === null || repository.remotes.length === 0) return;
    if (Date.now() - this.#lastBackgroundFetch > FOCUS_FETCH_GAP_MS) void this.backgroundFetch();
  }

  reset(): void {
    this.stopBackgroundFetch();
    this.#busy = false;
    this.#syncOp = "";
    this.#progressLine = "";
    this.#diverged = null;
    this.#fetchInFlight.clear();
    this.#lastBackgroundFetch = 0;
    this.#log = activityLog;
  }
}

export const operations = new Operations();
