// The page's light or dark look. In the window the shell reports the desktop's preference (GTK's
// dark preference or a dark theme): the web view does not pass it on to prefers-color-scheme when
// it draws without a GPU. In a browser the media query is the preference.
import { on } from "../lib/ipc/ipc";

export type Scheme = "light" | "dark";

declare global {
  interface Window {
    /** The desktop's preference as the shell found it before the page started. */
    __tessorkDesktopScheme?: string;
  }
}

/** The scheme to show: the desktop's when the shell reported one, else the media query's. */
export function chosenScheme(desktop: string | undefined, mediaDark: boolean): Scheme {
  if (desktop === "dark" || desktop === "light") return desktop;
  return mediaDark ? "dark" : "light";
}

/** Sets the page's scheme now and whenever the desktop's or the browser's preference changes. */
export function followColourScheme(root: HTMLElement = document.documentElement): void {
  const media = window.matchMedia("(prefers-color-scheme: dark)");
  let desktop = window.__tessorkDesktopScheme;
  const apply = () => (root.dataset.scheme = chosenScheme(desktop, media.matches));
  apply();
  media.addEventListener("change", apply);
  on("desktop-scheme", (scheme) => {
    desktop = scheme;
    apply();
  });
}
