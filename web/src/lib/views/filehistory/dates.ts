// Dates of the file history and blame rows.

/** A commit time (Unix seconds) as the locale's date with the numeric year, short month and day. */
export function commitDate(time: number, locale?: string): string {
  return new Date(time * 1000).toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });
}

export const blameTitle = (summary: string, author: string, date: string) => `${summary} — ${author}, ${date}`;
