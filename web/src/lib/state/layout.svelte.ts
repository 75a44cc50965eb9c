// The sizes of the window's resizable regions, read once at start and written after every
// splitter drag or reset.
import { drawerHeight, LAYOUT_DEFAULTS, LAYOUT_KEY, parseLayout, readText, sidebarWidth, writeText, type Layout } from "./storage";

class LayoutState {
  #sizes = $state<Layout>(parseLayout(readText(LAYOUT_KEY)));
  #start = { ...LAYOUT_DEFAULTS } as Layout;

  get sidebarW() { return this.#sizes.sidebarW; }
  get panelW() { return this.#sizes.panelW; }
  get logDrawerH() { return this.#sizes.logDrawerH; }

  /** A press on a splitter: the sizes the drag starts from. */
  begin(): void {
    this.#start = { ...this.#sizes };
  }
  dragSidebar(dx: number): void {
    this.#sizes.sidebarW = sidebarWidth(this.#start.sidebarW, dx);
  }
  dragDrawer(dyDown: number): void {
    this.#sizes.logDrawerH = drawerHeight(this.#start.logDrawerH, -dyDown, window.innerHeight);
  }
  resetSize(key: keyof Layout): void {
    this.#sizes[key] = LAYOUT_DEFAULTS[key];
    this.save();
  }
  save(): void {
    writeText(LAYOUT_KEY, JSON.stringify(this.#sizes));
  }
  reset(): void {
    this.#sizes = { ...LAYOUT_DEFAULTS };
  }
}

export const layout = new LayoutState();
