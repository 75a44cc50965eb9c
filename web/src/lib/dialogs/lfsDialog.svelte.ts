// The Git LFS dialog's state: version, locks, tracked patterns and the cache prune, with the
// error and success banners. One instance per open dialog; answers of an older load are dropped.
import { errorText, invoke } from "../ipc/ipc";
import type { LfsLock, LfsTrackRule } from "../ipc/types";
import { TimedBanner } from "./banner.svelte";
import { pruneOutput, trackedText, type LfsTab } from "./lfs";

/** How long a success banner stays. */
export const SUCCESS_MS = 4000;

export class LfsDialogState {
  #version = $state<string | null>(null);
  #loading = $state(true);
  #busy = $state(false);
  #error = $state("");
  #success = new TimedBanner(SUCCESS_MS);
  #locks = $state.raw<LfsLock[]>([]);
  #tracks = $state.raw<LfsTrackRule[]>([]);
  #unlocking = $state<string | null>(null);
  #untracking = $state<string | null>(null);
  #pruning = $state(false);
  #pruneText = $state("");
  #seq = 0;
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
    return this.#loading;
  }
  get busy() {
    return this.#busy;
  }
  get error() {
    return this.#error;
  }
  get success() {
    return this.#success.text;
  }
  get locks() {
    return this.#locks;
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
    this.#error = "";
    this.#success.show(text);
  }

  async load() {
    const seq = ++this.#seq;
    this.#loading = true;
    this.#error = "";
    try {
      const version = await invoke("lfs_version", { path: this.repoPath() });
      if (seq !== this.#seq) return;
      this.#version = version;
    } catch (e) {
      if (seq !== this.#seq) return;
      this.#version = null;
      this.#error = "Git LFS is not available: " + errorText(e);
      this.#loading = false;
      return;
    }
    await Promise.all([this.readLocks(seq), this.readTracks(seq)]);
    if (seq === this.#seq) this.#loading = false;
  }

  async readLocks(seq = this.#seq) {
    try {
      const locks = await invoke("lfs_list_locks", { path: this.repoPath(), remote: null });
      if (seq === this.#seq) this.#locks = locks;
    } catch (e) {
      if (seq === this.#seq) this.#error = "Failed to list LFS locks: " + errorText(e);
    }
  }

  async readTracks(seq = this.#seq) {
    try {
      const tracks = await invoke("lfs_list_tracks", { path: this.repoPath() });
      if (seq === this.#seq) this.#tracks = tracks;
    } catch (e) {
      if (seq === this.#seq) this.#error = "Failed to list tracked LFS patterns: " + errorText(e);
    }
  }

  async lock() {
    const filePath = this.lockPath.trim();
    if (filePath === "" || this.#busy) return;
    this.#busy = true;
    this.#error = "";
    try {
      await invoke("lfs_lock_file", { path: this.repoPath(), filePath, remote: null });
      this.lockPath = "";
      this.#showSuccess("Successfully locked " + filePath);
      await this.readLocks();
      this.onchanged();
    } catch (e) {
      this.#error = "Failed to lock file: " + errorText(e);
    } finally {
      this.#busy = false;
    }
  }

  async unlock(lock: LfsLock, force: boolean) {
    this.#unlocking = lock.id;
    this.#error = "";
    try {
      await invoke("lfs_unlock_file", { path: this.repoPath(), filePath: lock.path, id: lock.id, force, remote: null });
      this.#showSuccess("Unlocked " + lock.path);
      await this.readLocks();
      this.onchanged();
    } catch (e) {
      this.#error = "Failed to unlock file: " + errorText(e);
    } finally {
      if (this.#unlocking === lock.id) this.#unlocking = null;
    }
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
    if (pattern === "" || this.#busy) return;
    this.#busy = true;
    this.#error = "";
    try {
      await invoke("lfs_track_pattern", { path: this.repoPath(), pattern, lockable });
      this.pattern = "";
      this.#showSuccess(trackedText(pattern, lockable));
      await this.readTracks();
      this.onchanged();
    } catch (e) {
      this.#error = "Failed to track pattern: " + errorText(e);
    } finally {
      this.#busy = false;
    }
  }

  async untrack(rule: LfsTrackRule) {
    this.#untracking = rule.pattern;
    this.#error = "";
    try {
      await invoke("lfs_untrack_pattern", { path: this.repoPath(), pattern: rule.pattern });
      this.#showSuccess("Untracked " + rule.pattern);
      await this.readTracks();
      this.onchanged();
    } catch (e) {
      this.#error = "Failed to untrack pattern: " + errorText(e);
    } finally {
      if (this.#untracking === rule.pattern) this.#untracking = null;
    }
  }

  async prune(dryRun: boolean) {
    if (this.#pruning) return;
    this.pruneConfirm = false;
    this.#pruning = true;
    this.#error = "";
    this.#pruneText = (dryRun ? "Running git lfs prune dry run..." : "Pruning Git LFS cache objects...") + "\n";
    try {
      const out = await invoke("lfs_prune_cache", { path: this.repoPath(), dryRun, verbose: true });
      this.#pruneText = pruneOutput(out);
      if (!dryRun) this.#showSuccess("Cache pruned successfully");
    } catch (e) {
      const text = errorText(e);
      this.#error = "Prune failed: " + text;
      this.#pruneText += "\nError: " + text;
    } finally {
      this.#pruning = false;
    }
  }
}
