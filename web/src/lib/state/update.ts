// The texts of the update cards and the arithmetic of the download's progress.
import type { UpdateProgress } from "../ipc/events";

export type UpdatePhase = "idle" | "checking" | "uptodate" | "available" | "downloading" | "installed" | "error";

/** The backend's answer for a build made without a release channel. */
export const NO_CHANNEL_TEXT = "This build has no update channel.";

/** Whether the error card offers "Retry": asking again cannot give a build a channel. */
export function retryOffered(error: string): boolean {
  return error !== NO_CHANNEL_TEXT;
}

export function upToDateText(versionText: string): string {
  return `Tessork is up to date (${versionText}).`;
}

/** The day of a release date ("2026-12-01T10:00:00Z" gives "2026-12-01"); null without a date. */
export function releaseDay(date: string | null | undefined): string | null {
  if (!date) return null;
  const t = date.indexOf("T");
  return t < 0 ? date : date.slice(0, t);
}

export interface DownloadProgress {
  downloaded: number;
  total: number;
  percent: number;
}

export const NO_PROGRESS: DownloadProgress = { downloaded: 0, total: 0, percent: 0 };

function percentOf(downloaded: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

/** The progress after one event of the download. */
export function applyProgress(p: DownloadProgress, e: UpdateProgress): DownloadProgress {
  switch (e.event) {
    case "Started":
      return { downloaded: 0, total: e.data.contentLength ?? 0, percent: 0 };
    case "Progress": {
      const downloaded = p.downloaded + e.data.chunkLength;
      return { downloaded, total: p.total, percent: percentOf(downloaded, p.total) };
    }
    case "Finished":
      return { downloaded: p.total, total: p.total, percent: 100 };
  }
}

export function downloadingText(p: DownloadProgress): string {
  return `Downloading update… ${p.percent}%`;
}

const mib = (bytes: number) => (bytes / 1048576).toFixed(1);

/** "1.5 MB / 12.0 MB" while the size is known, else null. */
export function downloadSizeText(p: DownloadProgress): string | null {
  if (p.total <= 0) return null;
  return `${mib(p.downloaded)} MB / ${mib(p.total)} MB`;
}
