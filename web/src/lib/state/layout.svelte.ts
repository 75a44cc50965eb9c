// The sizes of the window's resizable regions, read once at start and written after every
// splitter drag or reset.
import { drawerHeight, LAYOUT_DEFAULTS, LAYOUT_KEY, panelWidth, parseLayout, readText, sidebarWidth, writeText, type Layout } from "./storage";

/** What the details panel leaves of the window: the default sidebar and a main view's least width. */
const PANEL_ROOM_LEFT = 520;

class LayoutState {
  #sizes = $state<Layout>(parseLayout(readText(LAYOUT_KEY)));
  #start = { ...LAYOUT_DEFAULTS } as Layout;

  get sidebarW() {
    return this.#sizes.sidebarW;
  }
  get panelW() {
    return this.#sizes.panelW;
  }
  get logDrawerH() {
    return this.#sizes.logDrawerH;
  }
  /**
   * The details panel's CSS width: the stored width, but never more than the window less the
   * room the sidebar and a usable main view need. Its box also gives way, down to 300 px, where
   * a wide sidebar leaves the row too narrow (the main view's least width, in the App).
   */
  get panelWidth() {
    return `min(${this.#sizes.panelW}px, 100vw - ${PANEL_ROOM_LEFT}px)`;
  }

  /** A press on a splitter: the sizes the drag starts from. */
  begin(): void {
    // The panel's drag starts from the width it is drawn at, which a narrow window caps.
    this.#start = { ...this.#sizes, panelW: Math.min(this.#sizes.panelW, Math.max(300, window.innerWidth - PANEL_ROOM_LEFT)) };
  }
  dragSidebar(dx: number): void {
    this.#sizes.sidebarW = sidebarWidth(this.#start.sidebarW, dx);
  }
  dragPanel(dx: number): void {
    this.#sizes.panelW = panelWidth(this.#start.panelW, dx, window.innerWidth, this.#sizes.sidebarW);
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
