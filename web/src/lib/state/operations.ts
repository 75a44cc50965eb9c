// The texts and rules of the operation runners: log descriptions, the sync texts, when a pull is
// possible, and how the error bar reads an error.
import type { PullMode, RefInfo, RepoInfo, Settings } from "../ipc/types";
import { counted } from "./plural";

export type SyncOp = "fetch" | "pull" | "push";
export type LogCategory = "sync" | "commit" | "branch" | "merge" | "stash" | "git";

export interface LogDescription {
  title: string;
  command: string;
  category: LogCategory;
}

type Args = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

function stashDescription(args: Args): LogDescription {
  const message = text(args.message);
  const paths = Array.isArray(args.paths) ? (args.paths as unknown[]).map(text).filter((p) => p !== "") : [];
  const title = message ? `Stash: ${message}` : paths.length > 0 ? `Stash ${counted(paths.length, "file")}` : "Stash changes";
  const flags: string[] = [];
  if (args.includeUntracked !== false) flags.push("-u");
  if (args.keepIndex) flags.push("--keep-index");
  if (message) flags.push(`-m ${JSON.stringify(message)}`);
  let command = ["git stash push", ...flags].join(" ");
  if (paths.length > 0) command += " -- " + paths.map((p) => (p.includes(" ") ? `"${p}"` : p)).join(" ");
  return { title, command, category: "stash" };
}

/** The activity-log entry of one runner command. */
export function describeOperation(command: string, args: Args): LogDescription {
  const name = text(args.name);
  switch (command) {
    case "checkout_branch":
      return { title: `Checkout branch ${name}`, command: `git checkout ${name}`, category: "branch" };
    case "checkout_remote_branch":
      return { title: `Checkout remote branch ${name}`, command: `git checkout --track ${name}`, category: "branch" };
    case "create_branch":
      return { title: `Create branch ${name}`, command: `git branch ${name} ${text(args.target)}`.trim(), category: "branch" };
    case "delete_branch":
      return { title: `Delete branch ${name}`, command: `git branch ${args.force === true ? "-D" : "-d"} ${name}`, category: "branch" };
    case "rename_branch":
      return { title: `Rename branch ${name} to ${text(args.newName)}`, command: `git branch -m ${name} ${text(args.newName)}`, category: "branch" };
    case "push_branch": {
      const force = args.force === true;
      return {
        title: `${force ? "Force push" : "Push"} branch ${name}`,
        command: `git push ${force ? "--force-with-lease " : ""}${name}`,
        category: "sync",
      };
    }
    case "push_tags":
      return { title: "Push tags", command: "git push --tags", category: "sync" };
    case "push_tag":
      return { title: `Push tag ${name}`, command: `git push origin ${name}`, category: "sync" };
    case "delete_remote_branch": {
      const remote = text(args.remote);
      return { title: `Delete remote branch ${remote}/${name}`, command: `git push ${remote} --delete ${name}`, category: "branch" };
    }
    case "delete_remote_tag": {
      const remote = text(args.remote);
      return { title: `Delete tag ${name} on ${remote}`, command: `git push ${remote} --delete refs/tags/${name}`, category: "sync" };
    }
    case "stash_save":
      return stashDescription(args);
    case "create_tag":
      return { title: `Create tag ${name}`, command: `git tag ${name}`, category: "branch" };
    case "delete_tag":
      return { title: `Delete tag ${name}`, command: `git tag -d ${name}`, category: "branch" };
    case "remove_stale_lock":
      return { title: "Remove the stale lock", command: "rm .git/index.lock", category: "git" };
    case "add_submodule": {
      // The command the backend runs, not one made up from the command's name.
      const path = text(args.submodule);
      return { title: `Add submodule ${path}`, command: `git submodule add -- ${text(args.url)} ${path}`, category: "git" };
    }
    default:
      return { title: command.replaceAll("_", " "), command: `git ${command.replaceAll("_", "-")}`, category: "git" };
  }
}

/** The head reference: the first reference that is the checked-out branch. */
export function headRefOf(refs: readonly RefInfo[]): RefInfo | null {
  return refs.find((r) => r.isHead) ?? null;
}

/** A pull needs a checked-out branch with an upstream. */
export function canPull(repo: RepoInfo | null, head: RefInfo | null): boolean {
  return repo !== null && !repo.isDetached && head?.upstream != null;
}

/** Why a pull cannot run, for the error bar. */
export function nothingToPullText(repo: RepoInfo): string {
  if (repo.isDetached) return "Nothing to pull: HEAD is detached. Check out a branch first.";
  return `Nothing to pull: "${repo.head}" has no upstream branch yet — push it to publish it and set the upstream.`;
}

/** The log entry of a sync operation. */
export function syncDescription(op: SyncOp, mode: PullMode, head: string, hasUpstream: boolean): LogDescription {
  switch (op) {
    case "fetch":
      return { title: "Fetch all remotes", command: "git fetch --all --prune", category: "sync" };
    case "pull": {
      const flag = mode === "rebase" ? "--rebase" : mode === "merge" ? "--no-rebase" : "--ff-only";
      return { title: `Pull into ${head}`, command: `git pull ${flag}`, category: "sync" };
    }
    case "push":
      return { title: `Push ${head}`, command: hasUpstream ? "git push" : `git push -u origin ${head}`, category: "sync" };
  }
}

/** What a sync's entry says when git printed nothing. */
export function syncOutput(op: SyncOp, result: string): string {
  if (result.trim() !== "") return result;
  return op === "fetch" ? "Fetched all remotes" : op === "pull" ? "Already up to date" : "Pushed successfully";
}

export const DIVERGED_ENTRY_TEXT = "Fetched; the branch has diverged — choose rebase or merge";

/** A fast-forward-only pull refused because the histories diverged. */
export function isDivergedRefusal(mode: PullMode, error: string): boolean {
  return mode === "ff-only" && /fast-forward|diverg/i.test(error);
}

/** The background fetch interval: the setting in minutes (3 when absent), at least one minute. */
export function fetchIntervalMs(settings: Settings | null): number {
  const minutes = settings?.autoFetchIntervalMinutes ?? 3;
  return Math.max(1, minutes) * 60_000;
}

export const FOCUS_FETCH_GAP_MS = 60_000;

/** The error bar's one line, trimmed: git's "fatal:", else "error:", else "CONFLICT", else "usage:" line, else the last line. */
export function errorHeadline(error: string): string {
  const lines = error
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
  // git prints its progress ("Auto-merging …", "Cloning into …") before the failure: the bar
  // shows the line that carries it.
  const carrying = (word: string) => lines.find((l) => l.startsWith(word) || l.includes(` ${word}`));
  return carrying("fatal:") ?? carrying("error:") ?? carrying("CONFLICT") ?? carrying("usage:") ?? lines.at(-1) ?? "";
}

/** Whether a merge, rebase, cherry-pick or revert that was under way has ended between two reads. */
export function operationEnded(before: Pick<RepoInfo, "isMerging" | "opInProgress">, after: Pick<RepoInfo, "isMerging" | "opInProgress">): boolean {
  return (before.isMerging || before.opInProgress !== null) && !after.isMerging && after.opInProgress === null;
}

/**
 * Whether the error bar's text is still true after a reload the user asked for succeeded: only a
 * stop on a conflict whose files are still conflicted. A locked index, a checkout refused over
 * local changes and the like were true of the moment they failed; the reload shows the state now.
 */
export function errorOutlivesReload(text: string, conflictedFiles: number): boolean {
  return stopsOnConflict(text) && conflictedFiles > 0;
}

/** Whether the error has more than one non-empty line (the bar then offers "Details"). */
export function errorHasDetails(error: string): boolean {
  return error.split(/\r?\n/).filter((l) => l.trim() !== "").length > 1;
}

/** Whether git's advice in the error is to stash local changes first. */
export function errorOffersStash(error: string): boolean {
  return /stash them|unstaged changes/i.test(error);
}

/** Whether the error is a refusal by an index lock that no git program holds any more (the bar then offers to remove it). */
export function errorOffersLockRemoval(error: string): boolean {
  return /^the index is locked: .*index\.lock was left behind by a git program that stopped/m.test(error);
}

/** The Pull button's tooltip. */
export function pullTooltip(repo: RepoInfo | null, head: RefInfo | null): string {
  if (repo && !canPull(repo, head)) {
    return repo.isDetached ? "Nothing to pull: HEAD is detached" : `"${repo.head}" has no upstream branch — push to publish it first`;
  }
  const behind = head?.behind ?? 0;
  if (behind > 0) return `${counted(behind, "incoming commit")} — Pull or click badge to inspect; ▾ for rebase/merge`;
  return "Pull (fast-forward only) — right-click or use ▾ for rebase/merge";
}

/**
 * Whether git's failure text is a stop on a conflict (a merge, pull, cherry-pick, revert or
 * rebase that left files to resolve). The operation banner shows such a stop and the conflicted
 * files are in the working tree's list: the log drawer does not open over them.
 */
export function stopsOnConflict(text: string): boolean {
  return /^CONFLICT \(|Automatic merge failed|\bcould not (?:apply|revert) |After resolving the conflicts|Resolve all conflicts manually/im.test(text);
}

/** Whether the stopped operation can pass over the commit it stands at. */
export function canSkip(op: string): boolean {
  return op === "revert" || op === "cherry-pick";
}

/** The banner over a repository with an operation in progress. */
export function operationBannerText(op: string): string {
  if (op === "merge") return "Merge in progress — resolve any conflicts in Changes, then commit.";
  const amend = op === "rebase" ? " (or, at an edit stop, amend the commit)" : "";
  return `${op} paused — resolve any conflicts in Changes and stage the files${amend}, then Continue.`;
}

/** The log entry of continuing, skipping a commit of, or aborting the operation in progress. */
export function resumeDescription(action: ResumeAction, op: string | null): LogDescription {
  const name = op ?? "operation";
  const title = { continue: "Continue", skip: "Skip a commit of", abort: "Abort" }[action];
  return { title: `${title} ${name}`, command: `git ${name} --${action}`, category: "merge" };
}

/** The lines of an answer that say commits made outside a rebase were kept on a branch: the
 *  page shows them where the user looks, not only in the log. */
export function keptCommitsNote(answer: string): string {
  return answer
    .split("\n")
    .filter((l) => /^Kept (\d+ commits? made outside the rebase|a commit made on HEAD while git ran) /.test(l))
    .join("\n");
}

/** What the banner of a stopped operation offers. */
export type ResumeAction = "continue" | "skip" | "abort";
