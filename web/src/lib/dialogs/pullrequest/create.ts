// The create-pull-request form without its drawing: which branches it starts with, what its lists
// offer, when it may be sent and what it sends.
import type { CreatePullRequestArgs, PullRequestInfo, RefInfo, RepoInfo } from "../../ipc/types";

/** The source the form starts with: the given branch, else the first one offered, else none. */
export function initialSource(currentBranch: string, branches: readonly string[]): string {
  return currentBranch !== "" ? currentBranch : (branches[0] ?? "");
}

/** The target the form starts with: the preferred one when it exists locally, else "master" when
 * that does, else the first branch other than the source, else "main". */
export function initialTarget(defaultTarget: string, branches: readonly string[], currentBranch: string): string {
  if (branches.includes(defaultTarget)) return defaultTarget;
  if (branches.includes("master")) return "master";
  return branches.find((b) => b !== currentBranch) ?? "main";
}

/** A list's options: the branches, and the chosen value last when it is none of them. */
export function branchOptions(branches: readonly string[], value: string): string[] {
  return value !== "" && !branches.includes(value) ? [...branches, value] : [...branches];
}

export interface FormValues {
  title: string;
  body: string;
  source: string;
  target: string;
  draft: boolean;
}

/** Whether the submit button is enabled. */
export function canSubmit(form: FormValues, busy: boolean): boolean {
  return !busy && form.title.trim() !== "" && form.source !== "" && form.target !== "";
}

export const SAME_BRANCH = "Source and target branch cannot be the same.";

/** What a submit does: nothing, refuse with a text, or send these arguments. */
export type SubmitStep = { kind: "ignore" } | { kind: "refuse"; error: string } | { kind: "send"; args: CreatePullRequestArgs };

export function submitStep(form: FormValues, busy: boolean): SubmitStep {
  if (!canSubmit(form, busy)) return { kind: "ignore" };
  if (form.source === form.target) return { kind: "refuse", error: SAME_BRANCH };
  return {
    kind: "send",
    args: { title: form.title.trim(), body: form.body.trim(), sourceBranch: form.source, targetBranch: form.target, draft: form.draft },
  };
}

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
