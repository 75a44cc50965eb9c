// What the bisect bar keeps while it is shown: the command running, git's last message, the
// error line and the script dialog. One command at a time; an answer that arrives after the bar
// was reset (another repository, the bisect ended) is dropped.
import { errorText, invoke } from "../ipc/ipc";
import type { BisectDecision } from "../ipc/types";
import { activityLog } from "./activity.svelte";
import { bisectLog, DEFAULT_SCRIPT, RUNNING_TEXT, scriptToRun, type BisectLog } from "./bisect";

class BisectBarState {
  #busy = $state(false);
  #error = $state("");
  #message = $state("");
  #scriptOpen = $state(false);
  #scriptText = $state(DEFAULT_SCRIPT);
  #console = $state<string | null>(null);
  #scriptRunning = $state(false);
  #generation = 0;

  get busy() {
    return this.#busy;
  }
  get error() {
    return this.#error;
  }
  get message() {
    return this.#message;
  }
  get scriptOpen() {
    return this.#scriptOpen;
  }
  get scriptText() {
    return this.#scriptText;
  }
  set scriptText(text: string) {
    this.#scriptText = text;
  }
  get console() {
    return this.#console;
  }
  /** A script runs: the only command that ending the bisect may cut short. */
  get scriptRunning() {
    return this.#scriptRunning;
  }

  dismissMessage(): void {
    this.#message = "";
  }
  dismissError(): void {
    this.#error = "";
  }
  toggleScript(): void {
    this.#scriptOpen = !this.#scriptOpen;
  }
  closeScript(): void {
    this.#scriptOpen = false;
  }

  /**
   * Runs one command with the busy flag up and an entry in the activity log (git's text its
   * output); false when another one is still running.
   */
  async #run(
    path: string,
    log: BisectLog,
    body: (stillHere: () => boolean) => Promise<string | undefined>,
    onFailure?: (text: string) => void,
  ): Promise<boolean> {
    if (this.#busy) return false;
    const generation = this.#generation;
    const stillHere = () => generation === this.#generation;
    this.#busy = true;
    this.#error = "";
    const entry = activityLog.startCommand({ ...log, category: "git", repoPath: path });
    try {
      entry.complete(await body(stillHere));
    } catch (error) {
      entry.fail(error, null, false);
      if (stillHere()) {
        this.#error = errorText(error);
        onFailure?.(this.#error);
      }
    } finally {
      if (stillHere()) this.#busy = false;
    }
    return true;
  }

  /** Marks the commit being tested (or the commit `id`, before git tests one), shows git's message and lets the App refresh. */
  step(path: string, decision: BisectDecision, onstep: () => Promise<void>, id?: string): Promise<boolean> {
    return this.#run(path, bisectLog({ kind: "mark", decision, ...(id === undefined ? {} : { id }) }), async (stillHere) => {
      const result = await invoke("bisect_step", { path, decision, ...(id === undefined ? {} : { id }) });
      if (!stillHere()) return result.message;
      this.#message = result.message;
      await onstep();
      return result.message;
    });
  }

  /**
   * Ends the bisect; the App's refresh then removes the bar. A script that runs is stopped by the
   * reset (the backend ends it first), and its answer is dropped.
   */
  end(path: string, onreset: () => Promise<void>): Promise<boolean> {
    if (this.#scriptRunning) {
      this.#generation++;
      this.#busy = false;
      this.#scriptRunning = false;
    }
    return this.#run(path, bisectLog({ kind: "reset" }), async () => {
      await invoke("bisect_reset", { path });
      await onreset();
      return undefined;
    });
  }

  /** Lets git test the remaining commits with the script; the dialog stays open. */
  runScript(path: string, onstep: () => Promise<void>): Promise<boolean> {
    const script = scriptToRun(this.#scriptText);
    if (script === null || this.#busy) return Promise.resolve(false);
    this.#console = RUNNING_TEXT;
    // The last mark's message speaks of a search the script now carries on: it would stand
    // under the run's result.
    this.#message = "";
    return this.#run(
      path,
      bisectLog({ kind: "run", script }),
      async (stillHere) => {
        this.#scriptRunning = true;
        let message: string;
        try {
          message = (await invoke("bisect_run", { path, script })).message;
          if (!stillHere()) return message;
          this.#console = message;
        } finally {
          if (stillHere()) this.#scriptRunning = false;
        }
        await onstep();
        return message;
      },
      (text) => (this.#console = `Error running script: ${text}`),
    );
  }

  reset(): void {
    this.#generation++;
    this.#busy = false;
    this.#error = "";
    this.#message = "";
    this.#scriptOpen = false;
    this.#scriptText = DEFAULT_SCRIPT;
    this.#console = null;
    this.#scriptRunning = false;
  }
}

export const bisectBar = new BisectBarState();
