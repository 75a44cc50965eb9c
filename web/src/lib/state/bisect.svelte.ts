// What the bisect bar keeps while it is shown: the command running, git's last message, the
// error line and the script dialog. One command at a time; an answer that arrives after the bar
// was reset (another repository, the bisect ended) is dropped.
import { errorText, invoke } from "../ipc/ipc";
import type { BisectDecision } from "../ipc/types";
import { DEFAULT_SCRIPT, RUNNING_TEXT, scriptToRun, withoutRoughEstimate } from "./bisect";

class BisectBarState {
  #busy = $state(false);
  #error = $state("");
  #message = $state("");
  #scriptOpen = $state(false);
  #scriptText = $state(DEFAULT_SCRIPT);
  #console = $state<string | null>(null);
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

  /** Runs one command with the busy flag up; false when another one is still running. */
  async #run(body: (stillHere: () => boolean) => Promise<void>, onFailure?: (text: string) => void): Promise<boolean> {
    if (this.#busy) return false;
    const generation = this.#generation;
    const stillHere = () => generation === this.#generation;
    this.#busy = true;
    this.#error = "";
    try {
      await body(stillHere);
    } catch (error) {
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
    return this.#run(async (stillHere) => {
      const result = await invoke("bisect_step", { path, decision, ...(id === undefined ? {} : { id }) });
      if (!stillHere()) return;
      this.#message = withoutRoughEstimate(result.message);
      await onstep();
    });
  }

  /** Ends the bisect; the App's refresh then removes the bar. */
  end(path: string, onreset: () => Promise<void>): Promise<boolean> {
    return this.#run(async () => {
      await invoke("bisect_reset", { path });
      await onreset();
    });
  }

  /** Lets git test the remaining commits with the script; the dialog stays open. */
  runScript(path: string, onstep: () => Promise<void>): Promise<boolean> {
    const script = scriptToRun(this.#scriptText);
    if (script === null || this.#busy) return Promise.resolve(false);
    this.#console = RUNNING_TEXT;
    return this.#run(
      async (stillHere) => {
        const result = await invoke("bisect_run", { path, script });
        if (!stillHere()) return;
        this.#console = result.message;
        await onstep();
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
  }
}

export const bisectBar = new BisectBarState();
