// The rules of the pull-request list and panel apart from their drawing: badges, the summaries
// of checks and reviews and the merge methods a provider accepts.
import type { DiffFile, PullRequestCheck, PullRequestDetails, PullRequestInfo, PullRequestReview } from "../../ipc/types";
import { providerForHost, remoteHost, type CustomHostLike, type Provider } from "../../ui/hosts";

export type MergeMethod = "merge" | "squash" | "rebase";

export interface MergeMethodCard {
  method: MergeMethod;
  title: string;
  description: string;
}

const METHOD_CARDS: readonly MergeMethodCard[] = [
  { method: "merge", title: "Create a merge commit", description: "All commits will be preserved in the destination branch with a merge commit." },
  { method: "squash", title: "Squash and merge", description: "Combine all commits from this branch into one commit in the destination." },
  { method: "rebase", title: "Rebase and merge", description: "Rebase all commits onto the destination branch without a merge commit." },
];

/** The methods the merge dialog offers: GitLab's API cannot rebase-and-merge. */
export function mergeMethods(provider: Provider | null): readonly MergeMethodCard[] {
  return provider === "gitlab" ? METHOD_CARDS.filter((c) => c.method !== "rebase") : METHOD_CARDS;
}

/** A method chosen earlier that the provider does not offer falls back to a merge commit. */
export function effectiveMethod(method: MergeMethod, provider: Provider | null): MergeMethod {
  return provider === "gitlab" && method === "rebase" ? "merge" : method;
}

/**
 * The panel's provider: the one the App detected from the remotes whenever it was handed over
 * (null included), else the one serving the host of the pull request's own web address.
 */
export function panelProvider(given: Provider | null | undefined, url: string, customHosts: readonly CustomHostLike[]): Provider | null {
  if (given !== undefined) return given;
  return providerForHost(remoteHost(url), customHosts);
}

export interface StateBadge {
  label: string;
  /** The CSS classes besides "pr-badge". */
  classes: string[];
}

/** The title row's badge: "Draft" for any draft, else the service's state word upper-cased. */
export function stateBadge(details: PullRequestDetails | null, entry: PullRequestInfo): StateBadge {
  const state = details?.state ?? "open";
  const draft = details?.isDraft ?? entry.isDraft;
  const classes = [`state-${state}`];
  if (draft) classes.push("draft");
  return { label: draft ? "Draft" : state.toUpperCase(), classes };
}

/** Conflicts known to the service: not mergeable, or GitHub's "dirty" state. */
export function isConflicted(details: PullRequestDetails | null): boolean {
  return details !== null && (details.mergeable === false || details.mergeableState === "dirty");
}

export type MergeBadge = "conflicted" | "mergeable" | null;

export function mergeBadge(details: PullRequestDetails | null): MergeBadge {
  if (details === null) return null;
  if (isConflicted(details)) return "conflicted";
  return details.mergeable === true ? "mergeable" : null;
}

const FAILED = new Set(["failure", "timed_out", "action_required"]);

export interface CheckSummary {
  failed: number;
  running: number;
  passed: number;
}

export function checkSummary(checks: readonly PullRequestCheck[]): CheckSummary {
  let failed = 0;
  let running = 0;
  let passed = 0;
  for (const c of checks) {
    if (c.conclusion !== null && FAILED.has(c.conclusion)) failed++;
    if (c.status !== "completed") running++;
    if (c.conclusion === "success") passed++;
  }
  return { failed, running, passed };
}

export type CheckIcon = { glyph: "✓" | "✕" | "●" | "○"; tone: "pass" | "fail" | "run" | "idle" };

/** A row's icon: only "failure" draws the cross; other failed outcomes stay a plain circle. */
export function checkIcon(check: PullRequestCheck): CheckIcon {
  if (check.conclusion === "success") return { glyph: "✓", tone: "pass" };
  if (check.conclusion === "failure") return { glyph: "✕", tone: "fail" };
  if (check.status !== "completed") return { glyph: "●", tone: "run" };
  return { glyph: "○", tone: "idle" };
}

/** The word shown after a check's name: its outcome, else its state, capitalised. */
export function checkWord(check: PullRequestCheck): string {
  const word = check.conclusion || check.status;
  return word ? word[0].toUpperCase() + word.slice(1) : "";
}

export interface ReviewSummary {
  approvedBy: string[];
  changesRequestedBy: string[];
}

export function reviewSummary(reviews: readonly PullRequestReview[]): ReviewSummary {
  return {
    approvedBy: reviews.filter((r) => r.state === "APPROVED").map((r) => r.user),
    changesRequestedBy: reviews.filter((r) => r.state === "CHANGES_REQUESTED").map((r) => r.user),
  };
}

/** The merge dialog's prefilled title and message. */
export function mergeDefaults(details: PullRequestDetails): { title: string; message: string } {
  return { title: `${details.title} (#${details.number})`, message: (details.body ?? "").slice(0, 300) };
}

/** The merge request's optional texts: blank ones stay out of the request. */
export function mergeTexts(title: string, message: string): { commitTitle?: string; commitMessage?: string } {
  const out: { commitTitle?: string; commitMessage?: string } = {};
  if (title.trim() !== "") out.commitTitle = title.trim();
  if (message.trim() !== "") out.commitMessage = message.trim();
  return out;
}

/** The sidebar row's tooltip. */
export function listTooltip(pr: PullRequestInfo): string {
  return `#${pr.number}: ${pr.title}\nAuthor: ${pr.author}\nBranch: ${pr.sourceBranch} → ${pr.targetBranch}`;
}

export const FILES_MIN_HEIGHT = 60;
export const FILES_MAX_HEIGHT = 450;

export function filesHeight(start: number, dy: number): number {
  return Math.min(FILES_MAX_HEIGHT, Math.max(FILES_MIN_HEIGHT, start + dy));
}

export function fileTotals(files: readonly DiffFile[]): { additions: number; deletions: number } {
  let additions = 0;
  let deletions = 0;
  for (const f of files) {
    additions += f.additions;
    deletions += f.deletions;
  }
  return { additions, deletions };
}

const UPDATED = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });

/** The service's time text as a local date; a text that is no date is shown as it came. */
export function updatedText(raw: string): string {
  const t = Date.parse(raw);
  return Number.isNaN(t) ? raw : UPDATED.format(new Date(t));
}

/** Where the local conflict resolution ended, from the repository's state after the merge. */
export type ResolveOutcome = { kind: "conflicts"; notice: string } | { kind: "failed"; error: string } | { kind: "clean"; notice: string };

export function resolveOutcome(merging: boolean, mergeError: string | null, target: string): ResolveOutcome {
  if (merging) return { kind: "conflicts", notice: "Switched to branch. Please resolve conflicts in the Conflict resolver." };
  if (mergeError !== null) return { kind: "failed", error: `Merge failed without entering conflict resolution: ${mergeError}` };
  return { kind: "clean", notice: `Merged with ${target} cleanly. No conflicts detected.` };
}
