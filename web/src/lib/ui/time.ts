// Times as the page shows them: recent ones relative to now, older or future ones as a date.

// One formatter for the page's life: building one per call costs more than a graph row's markup.
const DATE_TIME = new Intl.DateTimeFormat(undefined, {
  year: "numeric",
  month: "short",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
});

/** A time in the user's locale: year, short month, day, hour and minute. Unix seconds. */
export function formatDateTime(time: number): string {
  return DATE_TIME.format(new Date(time * 1000));
}

/** Both in Unix seconds. */
export function relativeTime(time: number, now: number): string {
  const age = now - time;
  if (age < 0 || age >= 86400) return formatDateTime(time);
  if (age < 60) return "just now";
  const m = Math.floor(age / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.floor(m / 60);
  const r = m % 60;
  return r === 0 ? `${h} h ago` : `${h} h ${r} min ago`;
}

/** How often views that show relative times read the clock again, in ms. */
export const CLOCK_INTERVAL_MS = 60000;
