// The texts of the update cards.

export type UpdatePhase = "idle" | "checking" | "uptodate" | "available" | "error";

export function upToDateText(versionText: string): string {
  return `Tessork is up to date (${versionText}).`;
}

/** The day of a release date ("2026-12-01T10:00:00Z" gives "2026-12-01"); null without a date. */
export function releaseDay(date: string | null | undefined): string | null {
  if (!date) return null;
  const t = date.indexOf("T");
  return t < 0 ? date : date.slice(0, t);
}
