// The create-pull-request form without its drawing: which branches it starts with, what its lists
// offer, when it may be sent and what it sends.
import type { CreatePullRequestArgs } from "../../ipc/types";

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
