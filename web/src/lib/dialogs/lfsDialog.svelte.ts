// The Git LFS dialog's state: version, locks, tracked patterns and the cache prune, with the
// error and success banners. One instance per open dialog; answers of an older load are dropped.
import { errorText, invoke } from "../ipc/ipc";
import type { LfsLock, LfsTrackRule } from "../ipc/types";
import { TimedBanner } from "./banner.svelte";
import { pruneOutput, trackedText, type LfsTab } from "./lfs";
import { DialogTask } from "./task.svelte";

/** How long a success banner stays. */
export const SUCCESS_MS = 4000;

export class LfsDialogState {
  #version = $state<string | null>(null);
  #task = new DialogTask(true);
  #success = new TimedBanner(SUCCESS_MS);
  #locks = $state.raw<LfsLock[]>([]);
  #endpointKnown = $state<boolean | null>(null);
  #tracks = $state.raw<LfsTrackRule[]>([]);
  #unlocking = $state<string | null>(null);
  #untracking = $state<string | null>(null);
  #pruning = $state(false);
  #pruneText = $state("");
  tab = $state<LfsTab>("locks");
  filter = $state("");
  lockPath = $state("");
  pattern = $state("");
  lockable = $state(false);
  forceTarget = $state<LfsLock | null>(null);
  pruneConfirm = $state(false);

  readonly repoPath: () => string;
  readonly onchanged: () => void;

  constructor(repoPath: () => string, onchanged: () => void) {
    this.repoPath = repoPath;
    this.onchanged = onchanged;
  }

  get version() {
    return this.#version;
  }
  get loading() {
    return this.#task.loading;
  }
  get busy() {
    return this.#task.busy;
  }
  get error() {
    return this.#task.error;
  }
  get success() {
    return this.#success.text;
  }
  get locks() {
    return this.#locks;
  }
  /** Whether git-lfs has a server to ask for locks; null until read. */
  get endpointKnown() {
    return this.#endpointKnown;
  }
  get tracks() {
    return this.#tracks;
  }
  get unlocking() {
    return this.#unlocking;
  }
  get untracking() {
    return this.#untracking;
  }
  get pruning() {
    return this.#pruning;
  }
  get pruneText() {
    return this.#pruneText;
  }

  /** Stops the success banner's timers; the dialog calls it when it goes. */
  dispose() {
    this.#success.dispose();
  }

  #showSuccess(text: string) {
    this.#task.setError("");
    this.#success.show(text);
  }

  async load() {
    await this.#task.load(
      () => invoke("lfs_version", { path: this.repoPath() }),
      async (version) => {
        this.#version = version;
        await Promise.all([this.readLocks(), this.readTracks()]);
      },
      "Git LFS is not available: ",
      () => (this.#version = null),
    );
  }

  /** The locks, and whether there is a server to have them: git-lfs lists none without one. */
  readLocks() {
    return Promise.all([
      this.#task.part(
        () => invoke("lfs_list_locks", { path: this.repoPath(), remote: null }),
        (locks) => (this.#locks = locks),
        "Failed to list LFS locks: ",
      ),
      this.#task.part(
        () => invoke("lfs_endpoint_known", { path: this.repoPath() }),
        (known) => (this.#endpointKnown = known),
        "Failed to read the Git LFS server: ",
      ),
    ]);
  }

  readTracks() {
    return this.#task.part(
      () => invoke("lfs_list_tracks", { path: this.repoPath() }),
      (tracks) => (this.#tracks = tracks),
      "Failed to list tracked LFS patterns: ",
    );
  }

  async lock() {
    const filePath = this.lockPath.trim();
    if (filePath === "") return;
    await this.#task.run(async () => {
      await invoke("lfs_lock_file", { path: this.repoPath(), filePath, remote: null });
      this.lockPath = "";
      this.#showSuccess("Successfully locked " + filePath);
      await this.readLocks();
      this.onchanged();
    }, "Failed to lock file: ");
  }

  async unlock(lock: LfsLock, force: boolean) {
    this.#unlocking = lock.id;
    await this.#task.attempt(async () => {
      await invoke("lfs_unlock_file", { path: this.repoPath(), filePath: lock.path, id: lock.id, force, remote: null });
      this.#showSuccess("Unlocked " + lock.path);
      await this.readLocks();
      this.onchanged();
    }, "Failed to unlock file: ");
    if (this.#unlocking === lock.id) this.#unlocking = null;
  }

  /** "Force Unlock" in the confirmation: it closes first, then unlocks. */
  confirmForce() {
    const target = this.forceTarget;
    this.forceTarget = null;
    if (target) void this.unlock(target, true);
  }

  /** A preset chip brings its own pattern and lockable flag; otherwise the form's are used. */
  async track(preset?: { pattern: string; lockable: boolean }) {
    const pattern = (preset?.pattern ?? this.pattern).trim();
    const lockable = preset ? preset.lockable : this.lockable;
    if (pattern === "") return;
    await this.#task.run(async () => {
      await invoke("lfs_track_pattern", { path: this.repoPath(), pattern, lockable });
      this.pattern = "";
      this.#showSuccess(trackedText(pattern, lockable));
      await this.readTracks();
      this.onchanged();
    }, "Failed to track pattern: ");
  }

  async untrack(rule: LfsTrackRule) {
    this.#untracking = rule.pattern;
    await this.#task.attempt(async () => {
      await invoke("lfs_untrack_pattern", { path: this.repoPath(), pattern: rule.pattern });
      this.#showSuccess("Untracked " + rule.pattern);
      await this.readTracks();
      this.onchanged();
    }, "Failed to untrack pattern: ");
    if (this.#untracking === rule.pattern) this.#untracking = null;
  }

  async prune(dryRun: boolean) {
    if (this.#pruning) return;
    this.pruneConfirm = false;
    this.#pruning = true;
    this.#pruneText = (dryRun ? "Running git lfs prune dry run..." : "Pruning Git LFS cache objects...") + "\n";
    await this.#task.attempt(async () => {
      try {
        const out = await invoke("lfs_prune_cache", { path: this.repoPath(), dryRun, verbose: true });
        this.#pruneText = pruneOutput(out);
      } catch (e) {
        // The output pane keeps what was there and says why it stopped; the error line says it too.
        this.#pruneText += "\nError: " + errorText(e);
        throw e;
      }
      if (!dryRun) this.#showSuccess("Cache pruned successfully");
    }, "Prune failed: ");
    this.#pruning = false;
  }
}
