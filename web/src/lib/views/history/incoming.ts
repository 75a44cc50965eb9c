// The age of an incoming commit, in the incoming-commits list's own short form.

/** `time` and `now` in Unix seconds. */
export function relativeAge(time: number, now: number, locale?: string): string {
  const m = Math.floor((now - time) / 60);
  const h = Math.floor(m / 60);
  const d = Math.floor(h / 24);
  if (m < 1) return "just now";
  if (m < 60) return `${m}m ago`;
  if (h < 24) return `${h}h ago`;
  if (d < 7) return `${d}d ago`;
  return new Date(time * 1000).toLocaleDateString(locale, { month: "short", day: "numeric" });
}

/** The pull button's text: "Pull " and the count in parentheses when there are commits. */
export function pullLabel(count: number): string {
  return count > 0 ? `Pull (${count})` : "Pull ";
}
