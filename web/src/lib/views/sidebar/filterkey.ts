// The key that brings the sidebar's filter box back: the shown sidebar lends its box to the
// window's key table while it is mounted.

let focusBox: (() => void) | null = null;

/** Called by the sidebar with its box's focus, or null as it goes; gives the function that lets go. */
export function lendFilterBox(focus: () => void): () => void {
  focusBox = focus;
  return () => {
    if (focusBox === focus) focusBox = null;
  };
}

/** Focuses the sidebar's filter box; false when no sidebar is shown. */
export function focusFilterBox(): boolean {
  if (!focusBox) return false;
  focusBox();
  return true;
}
