// Dates of the file history and blame rows.

// One formatter per locale: making one is most of what a date's text costs, and a blame of a
// long file asks for thousands.
const formatters = new Map<string, Intl.DateTimeFormat>();

/** A commit time (Unix seconds) as the locale's date with the numeric year, short month and day. */
export function commitDate(time: number, locale?: string): string {
  const key = locale ?? "";
  let format = formatters.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { year: "numeric", month: "short", day: "numeric" });
    formatters.set(key, format);
  }
  return format.format(new Date(time * 1000));
}

export const blameTitle = (summary: string, author: string, date: string) => `${summary} — ${author}, ${date}`;
