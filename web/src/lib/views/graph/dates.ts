// Date texts of the rows in view, remembered: formatting a date in the user's locale costs far
// more than a row's markup, and while scrolling the same commit times come back again and again.
import { formatDateTime, relativeTime } from "../../ui/time";

const LIMIT = 4096;
const absolute = new Map<number, string>();
const relative = new Map<string, string>();

function remember<K>(map: Map<K, string>, key: K, make: () => string): string {
  let text = map.get(key);
  if (text === undefined) {
    if (map.size >= LIMIT) map.clear();
    text = make();
    map.set(key, text);
  }
  return text;
}

export function dateText(time: number): string {
  return remember(absolute, time, () => formatDateTime(time));
}

export function relativeText(time: number, now: number): string {
  // Past a day, or ahead of the clock, the relative form is the date itself: one format per time.
  if (now - time >= 86400 || now < time) return dateText(time);
  return remember(relative, `${time}:${now}`, () => relativeTime(time, now));
}

/**
 * The widest text a date cell can show in this locale, by `measure`: the absolute form of every
 * month at a two-digit day and hour, and the longest relative form.
 */
export function widestDateText(measure: (text: string) => number): number {
  let widest = measure(relativeTime(0, 86340));
  for (let month = 0; month < 12; month++) {
    widest = Math.max(widest, measure(formatDateTime(new Date(2019, month, 28, 22, 58).getTime() / 1000)));
  }
  return widest;
}
