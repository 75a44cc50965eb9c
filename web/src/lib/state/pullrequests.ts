// Pull-request rules that need no page: the list around a pull request created here, the
// branches the create dialog opens with, and the branch name proposed for a check-out.
import type { PullRequestInfo, RefInfo, RepoInfo } from "../ipc/types";

/** The source the dialog is opened with: the preset branch, else the head branch unless detached. */
export function currentBranchFor(preset: string | undefined, repo: RepoInfo | null, head: RefInfo | null): string {
  if (preset) return preset;
  if (repo === null || repo.isDetached) return "";
  return head?.shortName ?? repo.head;
}

/** The preferred target: the branch part of the head's upstream after its last "/", else "main". */
export function defaultTargetOf(upstream: string | null | undefined): string {
  if (!upstream) return "main";
  const last = upstream.slice(upstream.lastIndexOf("/") + 1);
  return last !== "" ? last : "main";
}

/** The list with a newly created pull request first, in place of one with the same number. */
export function withCreated(list: readonly PullRequestInfo[], created: PullRequestInfo): PullRequestInfo[] {
  return [created, ...list.filter((pr) => pr.number !== created.number)];
}

/** A list just read, with the pull requests created while it was being read put first again (the
 * newest first), as the service may have answered before it had them. */
export function listAfterRead(read: readonly PullRequestInfo[], createdMeanwhile: readonly PullRequestInfo[]): PullRequestInfo[] {
  return createdMeanwhile.reduce<PullRequestInfo[]>((list, pr) => withCreated(list, pr), [...read]);
}

/**
 * The local branch a pull request is checked out into, the list menu's proposal and the panel's
 * name alike: "pr/" number "-" the source branch with unsafe characters as "_". Never the source
 * branch's own name, which may be one this repository has ("main" from a fork).
 */
export function suggestedBranchName(number: number, sourceBranch: string): string {
  return `pr/${number}-${sourceBranch.replace(/[^A-Za-z0-9._-]/g, "_")}`;
}
