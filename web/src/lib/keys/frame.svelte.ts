// What the window's frame shows over everything else (the command palette, the shortcut sheet,
// the about box, the clone and range-diff dialogs), the zoom of the whole page, and the few
// frame actions that the menu, the keys and the palette share with the toolbar and banners.
import { setZoom as setWebViewZoom, appVersion } from "../ipc/shell";
import type { PullMode } from "../ipc/types";
import { dialogs } from "../dialogs/dialogs.svelte";
import { errors } from "../state/errors.svelte";
import { operations } from "../state/operations.svelte";
import type { SyncOp } from "../state/operations";
import { openOutside, type OutsideApp } from "../state/outside";
import { settings } from "../state/settings.svelte";
import { readText, writeText } from "../state/storage";
import { repository } from "../state/repository.svelte";
import IncomingCommitsDialog from "../views/history/IncomingCommitsDialog.svelte";
import { history } from "../views/history/history.svelte";
import { storedZoom, ZOOM_KEY, zoomLevel } from "./zoom";

class Frame {
  #palette = $state(false);
  #sheet = $state(false);
  #clone = $state(false);
  #about = $state.raw<{ version: string } | null>(null);
  #rangeDiff = $state.raw<{ range1: string; range2: string } | null>(null);
  #zoom = $state(1);
  /** The zoom calls, one after the other: two in flight could land in either order. */
  #zoomSent: Promise<void> = Promise.resolve();

  get paletteOpen() {
    return this.#palette;
  }
  get sheetOpen() {
    return this.#sheet;
  }
  get cloneOpen() {
    return this.#clone;
  }
  get about() {
    return this.#about;
  }
  get rangeDiff() {
    return this.#rangeDiff;
  }
  get zoom() {
    return this.#zoom;
  }

  togglePalette(): void {
    this.#palette = !this.#palette;
  }
  closePalette(): void {
    this.#palette = false;
  }
  toggleSheet(): void {
    this.#sheet = !this.#sheet;
  }
  openSheet(): void {
    this.#sheet = true;
  }
  closeSheet(): void {
    this.#sheet = false;
  }
  openClone(): void {
    this.#clone = true;
  }
  closeClone(): void {
    this.#clone = false;
  }

  /** The about box, with the version the shell reports (left out when it cannot be read). */
  async openAbout(): Promise<void> {
    let version = "";
    try {
      version = (await appVersion()).version;
    } catch {
      // No version line then.
    }
    this.#about = { version };
  }
  closeAbout(): void {
    this.#about = null;
  }

  /** The range-diff dialog with its two ranges filled in (each opening starts afresh). */
  openRangeDiff(range1: string, range2: string): void {
    this.#rangeDiff = { range1, range2 };
  }
  closeRangeDiff(): void {
    this.#rangeDiff = null;
  }

  // ---- zoom

  /** Zooms the web view to `z` taken to a tenth within 0.5 to 2, and remembers it. */
  setZoom(z: number): void {
    const level = zoomLevel(z);
    this.#zoom = level;
    // A level a later key replaced before its turn came is not sent at all.
    this.#zoomSent = this.#zoomSent
      .then(() => (this.#zoom === level ? setWebViewZoom(level) : null))
      .then(
        () => {},
        () => {},
      );
    writeText(ZOOM_KEY, String(level));
  }
  zoomBy(step: number): void {
    this.setZoom(this.#zoom + step);
  }
  /** At page start: the stored zoom, when it is a number other than 0 and 1. */
  restoreZoom(): void {
    const z = storedZoom(readText(ZOOM_KEY));
    if (z !== null) this.setZoom(z);
  }

  // ---- frame actions

  sync(op: SyncOp, mode?: PullMode): void {
    void operations.runSync(op, mode);
  }

  /** Opens the active repository in an outside application; a failure goes to the error bar. */
  async outside(app: OutsideApp): Promise<void> {
    const path = repository.activePath;
    if (path === null) return;
    try {
      await openOutside(app, path, settings.value);
    } catch (error) {
      errors.show(error);
    }
  }

  /** The commits the head's upstream has and the head has not, when it has an upstream. */
  openIncoming(): void {
    const head = repository.headRef;
    const repo = repository.repo;
    if (!repo || !head?.upstream) return;
    void dialogs.open(IncomingCommitsDialog, {
      repoPath: repo.path,
      branchName: head.shortName,
      upstreamName: head.upstream,
      onpull: () => this.sync("pull", "ff-only"),
      onjump: (id: string) => void history.jumpToCommit(id),
    });
  }

  reset(): void {
    this.#palette = false;
    this.#sheet = false;
    this.#clone = false;
    this.#about = null;
    this.#rangeDiff = null;
    this.#zoom = 1;
  }
}

export const frame = new Frame();
