// How long ago a recent repository was opened, in days.

const DAY = 86400;

/** Both in Unix seconds. A time ahead of the clock (another machine's clock) counts as today. */
export function recentAge(lastOpened: number, now: number, date: (t: number) => string = localDate): string {
  const d = Math.max(0, Math.floor((now - lastOpened) / DAY));
  if (d === 0) return "today";
  if (d === 1) return "yesterday";
  if (d < 30) return `${d} days ago`;
  return date(lastOpened);
}

function localDate(time: number): string {
  return new Date(time * 1000).toLocaleDateString();
}
