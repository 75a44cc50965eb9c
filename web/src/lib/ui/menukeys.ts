// The keys of every popup menu and submenu: what a key does to the focused item, decided
// from the menu's items alone so that the DOM side only carries it out.

/** One item of a menu level, as the keys see it. */
export interface KeyItem {
  /** Its visible text: a typed letter jumps to the next item starting with it. */
  text: string;
  disabled: boolean;
  /** It opens a nested menu. */
  submenu: boolean;
}

/** What a key does; null when the key is not the menu's and goes on to the page. */
export type MenuMove =
  | { kind: "focus"; index: number }
  | { kind: "activate"; index: number }
  /** Opens the submenu of the item at `index` and moves into it. */
  | { kind: "open"; index: number }
  /** Closes the whole menu (Escape in the outermost menu). */
  | { kind: "close" }
  /** Closes this submenu and goes back to its item in the menu above. */
  | { kind: "back" }
  /** The menu's key, with nothing to do (no item to move to). */
  | { kind: "none" };

export interface MenuKey {
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

/** The next item from `at` in steps of `step` (wrapping) that is not disabled, or -1. */
function nextEnabled(items: readonly KeyItem[], at: number, step: 1 | -1): number {
  const n = items.length;
  for (let i = 1; i <= n; i++) {
    const j = (((at + step * i) % n) + n) % n;
    if (!items[j].disabled) return j;
  }
  return -1;
}

const focus = (index: number): MenuMove => (index < 0 ? { kind: "none" } : { kind: "focus", index });

/**
 * What `key` does in a menu whose items are `items`, with focus on item `at` (-1: on none of
 * them, as on the menu itself or a field in it); `nested` for a submenu.
 */
export function menuKey(e: MenuKey, items: readonly KeyItem[], at: number, nested: boolean): MenuMove | null {
  // Shortcuts with modifiers stay the window's.
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  const current = at >= 0 && at < items.length ? items[at] : null;
  switch (e.key) {
    case "ArrowDown":
      return focus(nextEnabled(items, current ? at : -1, 1));
    case "ArrowUp":
      return focus(nextEnabled(items, current ? at : items.length, -1));
    case "Home":
      return focus(nextEnabled(items, -1, 1));
    case "End":
      return focus(nextEnabled(items, items.length, -1));
    case "Enter":
    case " ":
      if (!current || current.disabled) return { kind: "none" };
      return current.submenu ? { kind: "open", index: at } : { kind: "activate", index: at };
    case "ArrowRight":
      return current?.submenu && !current.disabled ? { kind: "open", index: at } : { kind: "none" };
    case "ArrowLeft":
      return nested ? { kind: "back" } : { kind: "none" };
    case "Escape":
      return nested ? { kind: "back" } : { kind: "close" };
  }
  if ([...e.key].length !== 1 || e.key.trim() === "") return null;
  // A letter: the next item after the focused one whose text starts with it, round the end.
  const letter = e.key.toLocaleLowerCase();
  const n = items.length;
  const from = current ? at : -1;
  for (let i = 1; i <= n; i++) {
    const j = (from + i + n) % n;
    if (!items[j].disabled && items[j].text.trim().toLocaleLowerCase().startsWith(letter)) return { kind: "focus", index: j };
  }
  return { kind: "none" };
}

// ---- carrying a move out on a menu element

const ITEM = '[role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"]';

/** The items of the menu element `menu` itself, without those of its submenus. */
export function ownItems(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>(ITEM)].filter((el) => el.closest('[role="menu"]') === menu);
}

const isDisabled = (el: HTMLElement) => el.matches(":disabled") || el.getAttribute("aria-disabled") === "true";

/** Whether a click on `target` lands on an item that acts (and so closes the menu). */
export function onActiveItem(target: EventTarget | null): boolean {
  const item = target instanceof Element ? target.closest<HTMLElement>(ITEM) : null;
  return item !== null && !isDisabled(item);
}

/** Where focus starts in a menu: its own field (a filter) or else its first enabled item. */
export function focusFirst(menu: HTMLElement): void {
  const field = menu.querySelector<HTMLElement>("input, textarea");
  (field ?? ownItems(menu).find((el) => !isDisabled(el)))?.focus();
}

/** How a submenu's item opens it and moves focus into it; set by the submenu for its item. */
export const submenuOpeners = new WeakMap<HTMLElement, () => void>();

export interface MenuLevel {
  nested: boolean;
  /** Escape in the outermost menu, or going back from a submenu. */
  close: () => void;
}

/** The keydown handler of one menu level: moves focus, activates, opens and closes. */
export function onMenuKeydown(e: KeyboardEvent, menu: HTMLElement, level: MenuLevel): void {
  const active = document.activeElement as HTMLElement | null;
  // In a filter field the letters are the field's; the arrows lead into the items.
  const inField = !!active && menu.contains(active) && ["INPUT", "TEXTAREA"].includes(active.tagName);
  if (inField && e.key !== "ArrowDown" && e.key !== "ArrowUp" && e.key !== "Escape") return;
  const items = ownItems(menu);
  const at = active ? items.indexOf(active) : -1;
  const keyItems = items.map((el) => ({ text: el.textContent ?? "", disabled: isDisabled(el), submenu: el.getAttribute("aria-haspopup") === "menu" }));
  const move = menuKey(e, keyItems, at, level.nested);
  if (!move) return;
  e.preventDefault();
  e.stopPropagation();
  if (move.kind === "focus") items[move.index].focus();
  else if (move.kind === "activate") items[move.index].click();
  else if (move.kind === "open") submenuOpeners.get(items[move.index])?.();
  else if (move.kind === "close" || move.kind === "back") level.close();
}
